#include "host/launcher.hpp"

#include <gtest/gtest.h>

#include "platform/testing/scratch.hpp"
#include "platform/webassets.hpp"
#include "updater/transfer.hpp"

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
  const std::vector<std::string> want = {
      "GetServerInfo", "GetNews",   "UpdateFromManifest", "PauseUpdate", "GetDownloadLimit", "SetDownloadLimit",
      "CheckUpdates",  "StartGame", "OpenLink",           "GetSiteURL",  "GetInstallDir",    "GetGameExecutable"};
  EXPECT_EQ(names, want);
  ASSERT_TRUE(o.startup);
  ASSERT_TRUE(o.log);
  const std::vector<std::string> coalesced = {"update:fileProgress", "update:totalProgress", "update:transfer"};
  EXPECT_EQ(o.coalescedEvents, coalesced);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The page's and the CLI's way in: by name, with JSON arguments.
Result<nlohmann::json> call(App& app, const std::string& name, nlohmann::json args) {
  for (const auto& m : app.bindings())
    if (m.name == name) return shell::invokeBound(m, args);
  return fail("no method " + name);
}

TEST(AppDownloadLimit, KeptInTheDataFolderAppliedAtOnceAndOutOfRangeRefused) {
  testing::ScratchDir dir;
  std::optional<std::string> saved;
  if (const char* v = std::getenv("LOCALAPPDATA")) saved = v;
  testing::setEnv("LOCALAPPDATA", dir.path());
  {
    App app;
    EXPECT_EQ(call(app, "GetDownloadLimit", nlohmann::json::array()).value(), 0);
    ASSERT_TRUE(call(app, "SetDownloadLimit", {2'000'000}));
    EXPECT_EQ(updater::sharedLimiter().limit(), 2'000'000);
    EXPECT_EQ(testing::readFile(dir / "VellariTarnwickLauncher/download-limit"), "2000000\n");
    for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json(9e9)}) {
      auto r = call(app, "SetDownloadLimit", nlohmann::json::array({bad}));
      ASSERT_FALSE(r) << bad;
      EXPECT_EQ(r.error().text, "download limit out of range: " + bad.dump());
    }
    EXPECT_EQ(call(app, "GetDownloadLimit", nlohmann::json::array()).value(), 2'000'000);
    // Nothing runs: a pause is harmless.
    EXPECT_EQ(call(app, "PauseUpdate", nlohmann::json::array()).value(), nullptr);
  }
  {
    App next;  // the next start (or the next tarnwick-cli call) reads what was kept
    updater::sharedLimiter().setLimit(0);
    EXPECT_EQ(call(next, "GetDownloadLimit", nlohmann::json::array()).value(), 2'000'000);
  }
  updater::sharedLimiter().setLimit(0);
  if (saved)
    testing::setEnv("LOCALAPPDATA", *saved);
  else
    testing::unsetEnv("LOCALAPPDATA");
}

}  // namespace
}  // namespace tarnwick
