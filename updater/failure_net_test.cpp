// Each way a pass fails for real, through the driver: retried or not, what
// the page hears, and the kind the player is told.
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "platform/path.hpp"
#include "updater/failure.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::FaultServer;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;

// References to one case's server, install folder, pass options and address, so each case's
// arrange can change them before the drive starts.
struct Arrange {
  FaultServer& srv;
  TempDir& install;
  PassOptions& opts;
  std::string& base;  // the server address the pass uses
};

TEST(FailedPass, IsRetriedOnlyWhereAnotherPassCanMendIt) {
  const std::string body = "the game";
  const nlohmann::json entry = {{"path", "world.pak"}, {"size", body.size()}, {"sha256", sha256Hex(body)}};
  const std::string manifest = nlohmann::json{{"files", {entry}}}.dump();
  // Serves the manifest and the one file it lists, both matching, so a case that publishes fails
  // only through what it changes afterwards.
  auto publish = [&](FaultServer& srv) {
    srv.file("/client/manifest.php", manifest);
    srv.file("/client/files/world.pak", body);
  };
  // The statuses the page must show for a retried case: three retries, so four passes in all.
  const std::vector<std::string> retried = {"Retrying 1/3", "Retrying 2/3", "Retrying 3/3"};
  const struct Case {
    const char* name;
    std::function<void(Arrange&)> arrange;
    FailureKind kind;
    bool retried;
    // The waits between passes (no jitter); empty when not retried.
    std::vector<std::chrono::milliseconds> waits;
    // Set for a case that needs a signing key in place; such cases are skipped on Windows builds.
    bool signs = false;
  } cases[] = {
      {"a full disk",
       [&](Arrange& s) {
         publish(s.srv);
         // Reports 3 bytes free, fewer than the 8 the file needs.
         s.opts.freeSpace = [](const std::string&) -> Result<std::int64_t> { return 3; };
       },
       FailureKind::disk, false, {}},
      {"a manifest that is not JSON",
       [&](Arrange& s) { s.srv.file("/client/manifest.php", "<html>Service moved</html>"); }, FailureKind::server,
       false, {}},
      {"a refused signature",
       [&](Arrange& s) {
         publish(s.srv);
         // A signature file that does not verify, so the pass is refused and not retried.
         s.srv.file("/client/manifest.php.sig", "untrusted-comment: x\nnot a signature\n");
       },
       FailureKind::refused, false, {}, true},
      {"an unsafe path",
       [&](Arrange& s) { s.srv.file("/client/manifest.php", R"({"files":[{"path":"../../evil.dll"}]})"); },
       FailureKind::refused, false, {}},
      {"a file the server does not have",
       [&](Arrange& s) { s.srv.file("/client/manifest.php", manifest); }, FailureKind::server, false, {}},
      {"a file that cannot be written",
       [&](Arrange& s) {
         publish(s.srv);
         // A folder with something in it where the file goes: no rename can replace it.
         testing::writeFile(path::join({s.install.path(), "world.pak", "mine.txt"}), "x");
       },
       FailureKind::cannotWrite, false, {}},
      {"a server error",
       [&](Arrange& s) {
         // Every manifest request answers 500, so all four passes fail and the waits follow the
         // schedule.
         s.srv.route("/client/manifest.php",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
       },
       FailureKind::server, true, {2s, 5s, 10s}},
      {"a refused connection", [&](Arrange& s) { s.base = "http://127.0.0.1:1"; }, FailureKind::connection, true,
       {2s, 5s, 10s}},
      {"a busy server that asks for 30 s",
       [&](Arrange& s) {
         s.srv.route("/client/manifest.php", [](const httplib::Request&, httplib::Response& res) {
           res.status = 503;
           // Thirty seconds outweighs each scheduled wait and stays under the cap, so every wait
           // is 30 s.
           res.set_header("Retry-After", "30");
         });
       },
       FailureKind::server, true, {30s, 30s, 30s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.signs) continue;  // only the Linux build signs; the Windows verify is checked in platform_test
#endif
    std::optional<testing::ScopedSigningKey> signer;
    // The key lives for this case only, and is emplaced only when the case signs.
    if (c.signs) signer.emplace();
    FaultServer srv;
    TempDir install;
    TestApp t;
    PassOptions opts = t.pass;
    // A sleep that returns at once, so no wait passed to it holds the test up.
    opts.replaceSleep = [](std::chrono::milliseconds) {};
    std::string base = srv.base();
    Arrange setup{srv, install, opts, base};
    c.arrange(setup);
    // Pointed at this case's address, which arrange may have changed, and cleared once the drive
    // returns.
    settings::overrideServerBaseURL(base);
    int passes = 0;
    Error last;
    std::vector<std::chrono::milliseconds> waits;
    // driveUpdate runs the pass lambda and, between passes, the wait lambda, which records each
    // wait and returns true. The seams give the real clock and a random draw of 0, so the recorded
    // waits carry no jitter.
    auto r = driveUpdate(
        t.session, t.selfUpdateDone,
        [&]() -> Status {
          ++passes;
          auto done = updateOnce(t.session, "/client/manifest.php", install.path(), opts);
          if (!done) last = done.error();
          return done;
        },
        [&](const Context&, std::chrono::milliseconds d) {
          waits.push_back(d);
          return true;
        },
        RetrySeams{[] { return std::chrono::system_clock::now(); }, [] { return 0.0; }});
    settings::overrideServerBaseURL("");
    ASSERT_FALSE(r);
    // Compared through kindName so that a mismatch prints readable names.
    EXPECT_EQ(kindName(classifyFailure(r.error(), std::chrono::system_clock::now()).kind), kindName(c.kind))
        << r.error().text;
    // A retried failure gets the first pass and three retries; any other stops after one.
    EXPECT_EQ(passes, c.retried ? 4 : 1) << r.error().text;
    EXPECT_EQ(waits, c.waits);
    std::vector<std::string> retries;
    // Only the Retrying statuses are compared; the page's other statuses are ignored.
    for (const auto& s : t.shell.statuses())
      if (s.starts_with("Retrying")) retries.push_back(s);
    EXPECT_EQ(retries, c.retried ? retried : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarnwick::updater
