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
  for (const auto& c : cases) EXPECT_EQ(userDataRootFrom(c.localAppData, c.xdg, c.home), c.want);
}

TEST(InstallDir, IsTheClientFolderBesideTheExecutable) {
  EXPECT_EQ(installDirFor("/opt/tarnwick/tarnwick-launcher"), "/opt/tarnwick/client");
  EXPECT_EQ(primaryExecutableName(), "Tarnwick");
  EXPECT_EQ(legacyExecutableName(), "Vellari Tarnwick");
}

}  // namespace
}  // namespace tarnwick::paths
