/*
 * Table tests for the pure path rules, with one case table per OS because separators and the
 * variables that count differ. Each case fixes the environment, or the executable path and
 * packaging, and compares the returned path with an expected string. No test touches the real
 * environment or file system.
 */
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
  // The XDG value "/x" in the first case never reaches the result, which checks that Windows
  // ignores XDG_DATA_HOME once LOCALAPPDATA is set.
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
  // The third case shows two things. An empty LOCALAPPDATA still wins, and an empty first part
  // adds no separator, so "" with the folder name yields the bare, relative
  // "VellariTarnwickLauncher". With home also empty, the last fallback is relative too.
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
  // The loop streams nothing after EXPECT_EQ, so the expected string in the failure message is
  // what identifies the case.
  for (const auto& c : cases) EXPECT_EQ(userDataRootFrom(c.localAppData, c.xdg, c.home), c.want);
}

// The primary name comes from settings::clientName(), so these expectations hold only for a build
// whose client name is Tarnwick. The legacy name is fixed in code, space included.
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

TEST(Placement, KeepsTheGameBesideAnOwnFolderAndInTheDataFolderForAPackage) {
  struct Case {
    const char* exe;
    Packaging packaging;
    const char* dataRoot;
    const char* wantDir;
    bool wantSelfUpdate;
  };
#ifdef _WIN32
  // In the second case the data root "C:\x" appears nowhere in the result, showing that an
  // own-folder launcher ignores gameDataRoot entirely.
  const Case cases[] = {
      // The zip and the installer: the launcher's own folder, self-updating.
      {R"(C:\Users\u\AppData\Local\Programs\Vellari Tarnwick Launcher\tarnwick-launcher.exe)", Packaging::OwnFolder,
       R"(C:\Users\u\AppData\Local\VellariTarnwick)",
       R"(C:\Users\u\AppData\Local\Programs\Vellari Tarnwick Launcher\client)", true},
      {R"(D:\Games\tarnwick-launcher.exe)", Packaging::OwnFolder, R"(C:\x)", R"(D:\Games\client)", true},
      // Marked as a system package: the data folder, no self-update.
      {R"(D:\Games\tarnwick-launcher.exe)", Packaging::SystemPackage, R"(C:\lad\VellariTarnwick)",
       R"(C:\lad\VellariTarnwick\client)", false},
  };
#else
  // The last case shows that a system package ignores where its executable lies: a tree staged
  // under /tmp/root still sends the game under the data root.
  const Case cases[] = {
      // Unpacked anywhere: beside the executable, self-updating.
      {"/home/u/games/tarnwick-launcher", Packaging::OwnFolder, "/home/u/.local/share/VellariTarnwick",
       "/home/u/games/client", true},
      // The .deb: /usr/lib is the package manager's, the game goes to the data folder.
      {"/usr/lib/vellari-tarnwick-launcher/tarnwick-launcher", Packaging::SystemPackage,
       "/home/u/.local/share/VellariTarnwick", "/home/u/.local/share/VellariTarnwick/client", false},
      {"/tmp/root/usr/lib/vellari-tarnwick-launcher/tarnwick-launcher", Packaging::SystemPackage,
       "/xdg/VellariTarnwick", "/xdg/VellariTarnwick/client", false},
  };
#endif
  for (const auto& c : cases) {
    const Placement p = placementFor(c.exe, c.packaging, c.dataRoot);
    EXPECT_EQ(p.installDir, c.wantDir) << c.exe;
    EXPECT_EQ(p.selfUpdate, c.wantSelfUpdate) << c.exe;
  }
}

// Unlike the user data root, LOCALAPPDATA counts only on Windows here; elsewhere only
// XDG_DATA_HOME and the home folder decide.
TEST(GameDataRoot, FollowsTheEnvironmentRules) {
  struct Case {
    std::optional<std::string> localAppData, xdg;
    std::string home;
    const char* want;
  };
#ifdef _WIN32
  // Both cases check that XDG "/x" is ignored on Windows; without LOCALAPPDATA the home folder's
  // AppData\Local is used.
  const Case cases[] = {
      {R"(C:\Users\u\AppData\Local)", "/x", R"(C:\Users\u)", R"(C:\Users\u\AppData\Local\VellariTarnwick)"},
      {std::nullopt, "/x", R"(C:\Users\u)", R"(C:\Users\u\AppData\Local\VellariTarnwick)"},
  };
#else
  // The first case also checks that a trailing slash on XDG_DATA_HOME yields a single separator:
  // "/xdg/" gives "/xdg/VellariTarnwick".
  const Case cases[] = {
      // XDG_DATA_HOME when set and not empty; LOCALAPPDATA means nothing here.
      {"/tmp/lad", "/xdg/", "/home/u", "/xdg/VellariTarnwick"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/VellariTarnwick"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/VellariTarnwick"},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(gameDataRootFrom(c.localAppData, c.xdg, c.home), c.want);
}

}  // namespace
}  // namespace tarnwick::paths
