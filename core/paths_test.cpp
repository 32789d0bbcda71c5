#include "core/paths.hpp"

#include <gtest/gtest.h>

namespace tarnwick::paths {
namespace {

TEST(UserDataRoot, FollowsTheEnvironmentRules) {
  struct Case {
    std::optional<std::string> localAppData, xdg;
    std::string home;
    const char* want;
  };
#ifdef _WIN32
  const Case cases[] = {
      // LOCALAPPDATA wins, even empty, with one separator before the folder.
      {R"(C:\Users\u\AppData\Local)", "/x", R"(C:\Users\u)", R"(C:\Users\u\AppData\Local\VellariTarnwickLauncher)"},
      {R"(C:\lad\)", std::nullopt, R"(C:\Users\u)", R"(C:\lad\VellariTarnwickLauncher)"},
      {"", "/x", R"(C:\Users\u)", "VellariTarnwickLauncher"},
      // Otherwise the home folder's AppData\Local; XDG means nothing here.
      {std::nullopt, "/xdg", R"(C:\Users\u)", R"(C:\Users\u\AppData\Local\VellariTarnwickLauncher)"},
      {std::nullopt, std::nullopt, "", R"(AppData\Local\VellariTarnwickLauncher)"},
  };
#else
  const Case cases[] = {
      // LOCALAPPDATA wins, even empty.
      {"/tmp/lad", "/x", "/home/u", "/tmp/lad/VellariTarnwickLauncher"},
      {"/tmp/lad/", std::nullopt, "/home/u", "/tmp/lad/VellariTarnwickLauncher"},
      {"", "/x", "/home/u", "VellariTarnwickLauncher"},
      // Otherwise the XDG data folder, then the home folder.
      {std::nullopt, "/xdg", "/home/u", "/xdg/VellariTarnwickLauncher"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/VellariTarnwickLauncher"},
      {std::nullopt, std::nullopt, "", ".local/share/VellariTarnwickLauncher"},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(userDataRootFrom(c.localAppData, c.xdg, c.home), c.want);
}

TEST(InstallDir, IsTheClientFolderBesideTheExecutable) {
#ifdef _WIN32
  EXPECT_EQ(installDirFor(R"(C:\Games\Tarnwick\launcher.exe)"), R"(C:\Games\Tarnwick\client)");
  EXPECT_EQ(primaryExecutableName(), "Tarnwick.exe");
  EXPECT_EQ(legacyExecutableName(), "Vellari Tarnwick.exe");
#else
  EXPECT_EQ(installDirFor("/opt/tarnwick/tarnwick-launcher"), "/opt/tarnwick/client");
  EXPECT_EQ(primaryExecutableName(), "Tarnwick");
  EXPECT_EQ(legacyExecutableName(), "Vellari Tarnwick");
#endif
}

}  // namespace
}  // namespace tarnwick::paths
