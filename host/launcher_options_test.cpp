#include "host/launcher.hpp"

#include <gtest/gtest.h>

#include "platform/webassets.hpp"

namespace tarnwick {
namespace {

TEST(LauncherOptions, DescribeTheFramelessTransparentWindowWithAppBound) {
  App app;
  const auto o = launcherOptions(app, webassets::files());
  EXPECT_EQ(o.title, "Vellari Tarnwick Launcher");
  EXPECT_EQ(o.width, 1200);
  EXPECT_EQ(o.height, 800);
  EXPECT_TRUE(o.frameless);
  EXPECT_TRUE(o.resizable);
  for (auto c : o.background) EXPECT_EQ(c, 0);
  EXPECT_TRUE(o.disableGpu);
  EXPECT_EQ(o.assets.data(), webassets::files().data());
  std::vector<std::string> names;
  for (const auto& m : o.bindings) names.push_back(m.name);
  const std::vector<std::string> want = {"GetServerInfo", "GetNews",     "UpdateFromManifest",
                                         "CheckUpdates",  "StartGame",   "OpenLink",
                                         "GetSiteURL",    "GetInstallDir", "GetGameExecutable"};
  EXPECT_EQ(names, want);
  ASSERT_TRUE(o.startup);
  ASSERT_TRUE(o.log);
  const std::vector<std::string> coalesced = {"update:fileProgress", "update:totalProgress"};
  EXPECT_EQ(o.coalescedEvents, coalesced);
}

}  // namespace
}  // namespace tarnwick
