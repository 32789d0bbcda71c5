// End to end through a real window: the page of shell_bridge_page calls bound
// methods, receives events and reports what it saw.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include "platform/testing/scratch.hpp"

namespace {

using nlohmann::json;

struct RunResult {
  int exitCode = -1;
  json report;
  std::string output;
};

// Runs the page once with a private profile folder; bounded by `timeout`.
RunResult runPage(const std::filesystem::path& appData, const std::string& token) {
  const std::string cmd = "env APPDATA='" + appData.string() + "' timeout 90 '" SHELL_BRIDGE_PAGE "' '" + token +
                          "' 2>'" + (appData / "stderr.txt").string() + "'";
  RunResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::string all;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = all;
  const auto at = all.find("REPORT ");
  if (at != std::string::npos) {
    const auto end = all.find('\n', at);
    r.report = json::parse(all.substr(at + 7, end - at - 7), nullptr, false);
  }
  return r;
}

class ShellBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "needs a display (run under scripts/with-xvfb.sh)";
  }
};

TEST_F(ShellBridge, CallsEventsAndStorageAcrossARestart) {
  tarnwick::testing::ScratchDir home;
  const RunResult first = runPage(std::filesystem::path(home.path()), "kept-across-runs");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_TRUE(first.report.is_object()) << first.output;
  const json& r = first.report;
  ASSERT_FALSE(r.contains("error")) << r["error"];

  EXPECT_EQ(r["hasRuntime"], true);
  EXPECT_EQ(r["stored"], nullptr);
  EXPECT_EQ(r["echo"], "héllo \"q\" \\ ☃");
  EXPECT_EQ(r["add"], json({{"ok", 5.5}}));
  // Wrong arguments are turned away before the method runs; Add ran once only.
  EXPECT_EQ(r["wrongType"], json({{"err", "Add: argument 1 must be a number, got string"}}));
  EXPECT_EQ(r["wrongCount"], json({{"err", "Add: expected 2 argument(s), got 1"}}));
  EXPECT_EQ(r["addRuns"], 1);
  EXPECT_EQ(r["fail"], json({{"err", "boom: the method failed"}}));
  EXPECT_EQ(r["thrown"], json({{"err", "stray exception text"}}));
  EXPECT_EQ(r["nothing"], nullptr);
  EXPECT_EQ(r["rendezvous"], json({true, true}));

  // The file set is served with fitting types; anything else is not found.
  EXPECT_EQ(r["fetchJson"]["status"], 200);
  EXPECT_EQ(r["fetchJson"]["type"], "application/json");
  EXPECT_EQ(r["fetchCss"], "text/css; charset=utf-8");
  EXPECT_EQ(json::parse(r["fetchJson"]["text"].get<std::string>()), json({{"answer", 42}}));
  EXPECT_EQ(r["fetchMissing"], 404);
  EXPECT_EQ(r["fetchOther"], 404);
  EXPECT_EQ(r["cssApplied"], "rgb(32, 48, 64)");
  // The page's motion is drawn at the rate the page asks for (its idle cost).
  EXPECT_EQ(r["frameRateControl"], true);
  EXPECT_EQ(r["frameRate"], "30");

  // Events: every status, in order, to every subscriber.
  ASSERT_EQ(r["burstEnded"], true);
  std::vector<std::string> wantStatuses;
  for (int i = 0; i < 20; ++i) {
    std::string status = "s";
    status += std::to_string(i);
    wantStatuses.push_back(status);
  }
  wantStatuses.push_back("end");
  std::vector<std::string> statuses;
  for (const auto& e : r["seq"])
    if (e[0] == "s" && e[1] != "early") statuses.push_back(e[1].get<std::string>());
  EXPECT_EQ(statuses, wantStatuses);
  std::vector<std::string> second;
  for (const auto& v : r["second"])
    if (v != "early") second.push_back(v.get<std::string>());
  EXPECT_EQ(second, wantStatuses);

  // Progress: each value belongs to the status delivered last (none overtakes
  // a status, none lags behind one), rises within it, and the latest value of
  // each run arrives.
  int current = -1;
  std::map<std::pair<std::string, int>, double> last;
  std::size_t progressSeen = 0;
  for (const auto& e : r["seq"]) {
    const std::string kind = e[0];
    if (kind == "s") {
      const std::string s = e[1];
      if (s.size() > 1 && s[0] == 's') current = std::stoi(s.substr(1));
      continue;
    }
    ++progressSeen;
    const double v = e[1];
    const int owner = static_cast<int>(std::floor(v / 1e6));
    ASSERT_EQ(owner, current) << kind << " " << v;
    auto key = std::make_pair(kind, owner);
    if (last.count(key)) {
      EXPECT_GT(v, last[key]) << kind << " " << v;
    }
    last[key] = v;
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(last[std::make_pair(std::string("f"), i)], i * 1e6 + 1999) << i;
    EXPECT_EQ(last[std::make_pair(std::string("t"), i)], i * 1e6 + 1999.5) << i;
  }
  // 80000 progress events were sent: they must have been merged, not queued one by one.
  EXPECT_LT(progressSeen, 8000u);

  EXPECT_EQ(r["afterOffSeen"], true);
  EXPECT_EQ(r["firstGotAfterOff"], false);

  // Local storage is still there after the launcher restarted.
  const RunResult again = runPage(std::filesystem::path(home.path()), "second-run");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.report["stored"], "kept-across-runs") << again.output;
  EXPECT_EQ(again.report["storedLast"], "written-at-quit") << again.output;
}

}  // namespace
