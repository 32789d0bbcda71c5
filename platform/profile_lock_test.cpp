#include "platform/profile_lock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "platform/testing/scratch.hpp"

namespace tarnwick::profile {
namespace {

TEST(ProfilesRoot, FollowsTheEnvironmentRules) {
  struct Case {
    std::optional<std::string> appData, xdg;
    std::string home;
    const char* want;
  };
  const Case cases[] = {
      // APPDATA wins whenever it exists, even empty (then the profile is relative).
      {"/tmp/roaming", "/xdg", "/home/u", "/tmp/roaming"},
      {"", "/xdg", "/home/u", ""},
#ifdef _WIN32
      // Without APPDATA the path is relative to the working folder; nothing stands in for it.
      {std::nullopt, "/xdg", "/home/u", ""},
      {std::nullopt, std::nullopt, "C:\\Users\\u", ""},
#else
      // Otherwise the per-user config folder; an empty XDG_CONFIG_HOME counts as unset.
      {std::nullopt, "/xdg", "/home/u", "/xdg"},
      {std::nullopt, "", "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, "/home/u/", "/home/u/.config"},
      {std::nullopt, std::nullopt, "", ".config"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(profilesRootFrom(c.appData, c.xdg, c.home), c.want) << c.want;
}

TEST(LockFilePath, IsInsideTheProfileNamedAfterTheExecutable) {
#ifdef _WIN32
  EXPECT_EQ(lockFilePath(profileDirFor(R"(C:\Users\u\AppData\Roaming)", R"(C:\Games\Tarnwick Launcher.exe)")),
            R"(C:\Users\u\AppData\Roaming\Tarnwick Launcher.exe\EBWebView\lockfile)");
  EXPECT_EQ(lockFilePath(profileDirFor(R"(C:\Roaming\)", R"(C:\t\launcher.exe)")),
            R"(C:\Roaming\launcher.exe\EBWebView\lockfile)");
  // APPDATA empty: relative to the working folder.
  EXPECT_EQ(lockFilePath(profileDirFor("", R"(C:\t\launcher.exe)")), R"(launcher.exe\EBWebView\lockfile)");
  EXPECT_EQ(webViewDataDir(R"(C:\p\x)"), R"(C:\p\x\EBWebView)");
#else
  EXPECT_EQ(lockFilePath(profileDirFor("/tmp/roaming", "/opt/t/tarnwick-launcher")),
            "/tmp/roaming/tarnwick-launcher/EBWebView/lockfile");
  EXPECT_EQ(lockFilePath(profileDirFor("/tmp/roaming/", "/opt/t/launcher.exe")),
            "/tmp/roaming/launcher.exe/EBWebView/lockfile");
  // APPDATA empty: relative to the working folder.
  EXPECT_EQ(lockFilePath(profileDirFor("", "/opt/t/tarnwick-launcher")), "tarnwick-launcher/EBWebView/lockfile");
  EXPECT_EQ(webViewDataDir("/p/x"), "/p/x/EBWebView");
#endif
}

// The Windows profile is the product's, in the local data folder beside the
// log: never under APPDATA (roaming), never named after the executable.
TEST(WindowsProfileDir, IsTheProductsInTheLocalDataFolder) {
#ifdef _WIN32
  EXPECT_EQ(windowsProfileDirFrom(R"(C:\Users\u\AppData\Local)", R"(C:\Users\u)"),
            R"(C:\Users\u\AppData\Local\VellariTarnwickLauncher\WebView2)");
  EXPECT_EQ(windowsProfileDirFrom(std::nullopt, R"(C:\Users\u)"),
            R"(C:\Users\u\AppData\Local\VellariTarnwickLauncher\WebView2)");
  EXPECT_EQ(lockFilePath(windowsProfileDirFrom(R"(D:\L)", "")), R"(D:\L\VellariTarnwickLauncher\WebView2\EBWebView\lockfile)");
#else
  EXPECT_EQ(windowsProfileDirFrom("/l", "/home/u"), "/l/VellariTarnwickLauncher/WebView2");
  EXPECT_EQ(windowsProfileDirFrom(std::nullopt, "/home/u"), "/home/u/AppData/Local/VellariTarnwickLauncher/WebView2");
#endif
}

TEST(ProbeLock, TellsMissingFreeAndHeldApart) {
  tarnwick::testing::ScratchDir dir;
  const std::string file = (std::filesystem::path(dir.path()) / "EBWebView" / "lockfile").string();
  EXPECT_EQ(probeLock(file), LockState::NotFound);  // folder missing
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "EBWebView");
  EXPECT_EQ(probeLock(file), LockState::NotFound);  // file missing, and not created by probing
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    auto holder = LockHolder::acquire(file);
    ASSERT_TRUE(holder) << holder.error().text;
    // A lock belongs to its open file, so a second open in this process conflicts like another process would.
    EXPECT_EQ(probeLock(file), LockState::Held);
    EXPECT_EQ(probeLock(file), LockState::Held);  // probing takes nothing away from the holder
    auto second = LockHolder::acquire(file);
    EXPECT_FALSE(second);
    // Moving the holder keeps the lock.
    LockHolder moved = std::move(*holder);
    EXPECT_EQ(probeLock(file), LockState::Held);
  }
  EXPECT_EQ(probeLock(file), LockState::Free);
  EXPECT_EQ(probeLock(file), LockState::Free);  // probing leaves it free
}

TEST(LockHolder, CreatesTheProfileFolders) {
  tarnwick::testing::ScratchDir dir;
  const std::string file = (std::filesystem::path(dir.path()) / "a" / "b" / "EBWebView" / "lockfile").string();
  auto holder = LockHolder::acquire(file);
  ASSERT_TRUE(holder) << holder.error().text;
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(probeLock(file), LockState::Held);
}

}  // namespace
}  // namespace tarnwick::profile
