// The progress line's name over a real pass with several transfers at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FaultServer;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;

// Three files are served and the fetching events must name data/world.pak each time, with the
// count of other transfers still running falling 2, 1, 0, and then an empty name with 0 once
// nothing runs.
TEST(FetchingEvent, NamesTheLargestTransferLeftAndHowManyOthersRun) {
  FaultServer srv;
  TempDir install;
  TestApp t;
  const std::string world = testing::pattern(600'000, 7), readme = "read me", music = std::string(5'000, 'm');
  // The large file sends half, then holds the rest until the page has heard
  // that it is the only one left: the order of the events is then fixed.
  srv.route("/client/files/data/world.pak", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(world.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // A later call (offset > 0) comes after the first half was sent: it
                               // holds the rest until an event with others == 0 has been sent, so
                               // the two small files are done first; the result of waitFor is
                               // ignored, so after 10 s the rest goes anyway.
                               if (offset > 0)
                                 (void)tarnwick::testing::waitFor(
                                     [&] {
                                       for (const auto& v : t.shell.sent("update:fetching"))
                                         if (v["others"] == 0) return true;
                                       return false;
                                     },
                                     10s);
                               // Example: world is 600,000 bytes, so the first call writes 300,000
                               // and the call at offset 300,000 writes the remaining 300,000.
                               const std::size_t n = offset == 0 ? world.size() / 2 : world.size() - offset;
                               return sink.write(world.data() + offset, n);
                             });
  });
  srv.file("/client/files/readme.txt", readme);
  srv.file("/client/files/music.ogg", music);
  json files = json::array();
  // Each entry carries the size and SHA-256 of the served bytes, so the pass accepts every file it
  // downloads.
  for (const auto& [p, c] : {std::pair{"readme.txt", &readme}, {"data/world.pak", &world}, {"music.ogg", &music}})
    files.push_back({{"path", p}, {"size", c->size()}, {"sha256", sha256Hex(*c)}});
  srv.file("/client/manifest.php", json{{"files", files}}.dump());
  settings::overrideServerBaseURL(srv.base());
  auto r = updateOnce(t.session, "/client/manifest.php", install.path(), t.pass);
  // Cleared before the assertions, so a failing ASSERT does not leave the override set for later
  // tests.
  settings::overrideServerBaseURL("");
  ASSERT_TRUE(r) << r.error().text;
  const std::vector<json> want = {
      {{"file", "data/world.pak"}, {"others", 2}},
      {{"file", "data/world.pak"}, {"others", 1}},
      {{"file", "data/world.pak"}, {"others", 0}},
      {{"file", ""}, {"others", 0}},
  };
  EXPECT_EQ(t.shell.sent("update:fetching"), want);
}

}  // namespace
}  // namespace tarnwick::updater
