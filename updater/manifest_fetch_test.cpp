// The update pass against servers that send hostile manifests.
#include <gtest/gtest.h>

#include <future>

#include "core/settings.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"
#ifdef _WIN32
#include "platform/windows/testing/wine.hpp"
#endif

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::FaultServer;
using testing::TempDir;
using testing::TestApp;

class HostileManifest : public ::testing::Test {
 protected:
  FaultServer srv;
  TempDir install;
  TestApp t;

  HostileManifest() { settings::overrideServerBaseURL(srv.base()); }
  ~HostileManifest() override { settings::overrideServerBaseURL(""); }

  // Runs a pass; a pass still running after 10 s is a failure of its own (the
  // server stalls for 30 s, the reader's stall time-out is 60 s).
  Status pass() {
    auto running = std::async(std::launch::async,
                              [this] { return updateOnce(t.session, "/client/manifest.php", install.path(), t.pass); });
    if (running.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the pass waited for bytes the manifest did not need";
    }
    return running.get();
  }
};

TEST_F(HostileManifest, ABodyLeftOpenAfterTheValueIsNotWaitedFor) {
  const std::string value = R"({"files":[]})";
  srv.stallAfter("/client/manifest.php", value + std::string(100, ' '), value.size());
  ASSERT_TRUE(pass());
  EXPECT_EQ(t.shell.statuses(), std::vector<std::string>{"Up to date"});
}

TEST_F(HostileManifest, TheFirstUnsafePathFailsTheReadingAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FaultServer&)> serve;
    const char* error;
    bool gzip = false;  // the body is gzip-encoded
  };
  // What follows the unsafe entry never arrives, or would take gigabytes.
  const std::string head = R"({"files":[{"path":"ok.txt","size":1,"sha256":"00"},{"path":"../x.dll"},)";
  std::string empties = R"({"files":[{})";
  for (int i = 0; i < 4'000'000; ++i) empties += ",{}";
  empties += "]}";
  const Case cases[] = {
      {"stalled after it", [&](FaultServer& s) { s.stallAfter("/client/manifest.php", head + "{}]}", head.size()); },
       "unsafe manifest path: ../x.dll"},
      {"a small gzip of four million empty entries",
       [&](FaultServer& s) { s.gzip("/client/manifest.php", empties); }, "unsafe manifest path: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.gzip && tarnwick::testing::underWine())
      GTEST_SKIP() << "the cases before \"" << c.name << "\" passed; " << tarnwick::testing::kWineSendsGzipAsIs;
#endif
    c.serve(srv);
    auto r = pass();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_TRUE(t.shell.events().empty());
  }
}

}  // namespace
}  // namespace tarnwick::updater
