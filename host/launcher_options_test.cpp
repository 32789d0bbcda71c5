/*
 * Tests that launcherOptions describes the launcher window and binds the App's page methods in a
 * fixed order. Calling those methods by name with JSON arrays, they also check that the download
 * limit is kept on disk and applied to the shared limiter, and that the log folder goes to the
 * file manager. Each environment variable a test changes is saved first and restored at the end.
 */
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
  // A span is a view, so equal data pointers show the options point at the asset table itself
  // rather than at a copy.
  EXPECT_EQ(o.assets.data(), webassets::files().data());
  std::vector<std::string> names;
  for (const auto& m : o.bindings) names.push_back(m.name);
  // The order matters: it is the order of App::bindings(). PauseUpdateAndWait is not among them,
  // because launcherOptions hands it to the shell as finishWork.
  const std::vector<std::string> want = {
      "GetServerInfo", "GetNews",   "UpdateFromManifest", "PauseUpdate", "GetDownloadLimit", "SetDownloadLimit",
      "CheckUpdates",  "StartGame", "OpenLink",           "GetSiteURL",  "GetInstallDir",    "GetGameExecutable",
      "OpenLogFolder"};
  EXPECT_EQ(names, want);
  ASSERT_TRUE(o.startup);
  ASSERT_TRUE(o.log);
  // These are updater::kProgressEvents in their order, which launcherOptions copies into
  // coalescedEvents.
  const std::vector<std::string> coalesced = {"update:fileProgress", "update:totalProgress", "update:transfer",
                                              "update:fetching"};
  EXPECT_EQ(o.coalescedEvents, coalesced);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The page's and the CLI's way in: by name, with JSON arguments.
Result<nlohmann::json> call(App& app, const std::string& name, nlohmann::json args) {
  // bindings() is built afresh on each call, and an unknown name gives a failed result.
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
    // The scratch data folder holds no kept limit yet, so the limit reads as 0, meaning none.
    EXPECT_EQ(call(app, "GetDownloadLimit", nlohmann::json::array()).value(), 0);
    ASSERT_TRUE(call(app, "SetDownloadLimit", {2'000'000}));
    EXPECT_EQ(updater::sharedLimiter().limit(), 2'000'000);
    EXPECT_EQ(testing::readFile(dir / "VellariTarnwickLauncher/download-limit"), "2000000\n");
    for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json(9e9)}) {
      auto r = call(app, "SetDownloadLimit", nlohmann::json::array({bad}));
      ASSERT_FALSE(r) << bad;
      // The error text carries the refused argument as JSON, for example "download limit out of
      // range: 1.5".
      EXPECT_EQ(r.error().text, "download limit out of range: " + bad.dump());
    }
    EXPECT_EQ(call(app, "GetDownloadLimit", nlohmann::json::array()).value(), 2'000'000);
    // Nothing runs: a pause is harmless.
    EXPECT_EQ(call(app, "PauseUpdate", nlohmann::json::array()).value(), nullptr);
  }
  {
    App next;  // the next start (or the next tarnwick-cli call) reads what was kept
    // Zeroing the process-wide limiter first means the 2,000,000 read back can only come from the
    // file kept by the first App.
    updater::sharedLimiter().setLimit(0);
    EXPECT_EQ(call(next, "GetDownloadLimit", nlohmann::json::array()).value(), 2'000'000);
  }
  // Leaves the process-wide limiter unlimited for the tests that run after this one in the same
  // process.
  updater::sharedLimiter().setLimit(0);
  if (saved)
    testing::setEnv("LOCALAPPDATA", *saved);
  else
    testing::unsetEnv("LOCALAPPDATA");
}

#ifndef _WIN32
// The page's "Open log folder": the folder of launcher.log, made when the log
// never was, handed to the file manager (a stand-in xdg-open here).
TEST(AppOpenLogFolder, ShowsTheLogsFolderInTheFileManager) {
  testing::ScratchDir data, bin;
  testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.got\"\n",
                     std::filesystem::perms(0755));
  std::optional<std::string> savedData, savedPath;
  if (const char* v = std::getenv("LOCALAPPDATA")) savedData = v;
  if (const char* v = std::getenv("PATH")) savedPath = v;
  testing::setEnv("LOCALAPPDATA", data.path());
  testing::setEnv("PATH", bin.path() + ":" + savedPath.value_or(""));
  App app;
  auto r = call(app, "OpenLogFolder", nlohmann::json::array());
  // PATH is restored before any assertion, since a failing ASSERT returns before the end of the
  // test.
  testing::setEnv("PATH", savedPath.value_or(""));
  if (savedData)
    testing::setEnv("LOCALAPPDATA", *savedData);
  else
    testing::unsetEnv("LOCALAPPDATA");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, nullptr);
  const std::string got = bin / "xdg-open.got";
  // The opener runs apart from the call, so the test polls for up to 5 s. The script's rename
  // makes .got appear only once it is fully written.
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(got); }, std::chrono::seconds(5)));
  EXPECT_EQ(testing::readFile(got), data / "VellariTarnwickLauncher");
  EXPECT_TRUE(std::filesystem::is_directory(data / "VellariTarnwickLauncher"));
}
#endif

}  // namespace
}  // namespace tarnwick
