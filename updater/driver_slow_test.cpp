/*
 * Drives UpdateFromManifest against a FaultServer whose manifest route always answers 503, using
 * the real retry waits, so the test takes at least 17 seconds. The server base address is
 * overridden for the run and reset before any assertion. The test checks the last error, the three
 * retry statuses, one log line per attempt, the server's hit count and the elapsed time.
 */
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;

// The real schedule end to end: four failing passes against a server whose
// manifest always fails, with the real waits of 2, 5 and 10 seconds.
TEST(UpdateFromManifest, FourFailingPassesRetryOnTheRealScheduleThenFail) {
  testing::FaultServer srv;
  srv.route("/client/manifest.php", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  settings::overrideServerBaseURL(srv.base());
  testing::TempDir install;
  testing::TestApp t;
  std::vector<std::string> lines;
  log::Capture capture([&](std::string_view l) { lines.emplace_back(l); });

  auto started = std::chrono::steady_clock::now();
  auto r = UpdateFromManifest(t.session, t.selfUpdateDone, "/client/manifest.php", install.path(), t.pass);
  auto took = std::chrono::steady_clock::now() - started;
  // The reset comes before the assertions, so a failing ASSERT cannot leave the override in place
  // for later tests.
  settings::overrideServerBaseURL("");

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "manifest http 503");
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Retrying 1/3", "Retrying 2/3", "Retrying 3/3"}));
  // A 503 is retried, so no "not retried" line appears; after the fourth attempt, attempt 3
  // reaches the three retries and the loop returns.
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(lines[i].find(fmt::format("Update attempt {} failed: manifest http 503", i + 1)), std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(srv.hits("/client/manifest.php"), 4);
  // 17 s is the sum of the scheduled waits, 2 + 5 + 10; the upper bound leaves room for the passes
  // themselves.
  EXPECT_GE(took, 17s);
  EXPECT_LT(took, 25s);
}

}  // namespace
}  // namespace tarnwick::updater
