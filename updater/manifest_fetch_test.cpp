// The update pass against servers that send hostile manifests.
#include <gtest/gtest.h>

#include <future>

#include "core/settings.hpp"
#include "platform/signature.hpp"
#include "updater/fault_server.hpp"
#include "updater/signed.hpp"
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

// Points the server base URL at the fault server for each test and clears it on teardown.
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
    // On a timeout the failure is recorded, but get() still waits for the pass to end.
    if (running.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the pass waited for bytes the manifest did not need";
    }
    return running.get();
  }
};

TEST_F(HostileManifest, ABodyLeftOpenAfterTheValueIsNotWaitedFor) {
  const std::string value = R"({"files":[]})";
  // The JSON value is sent, then the server stalls before the 100 trailing spaces; the pass must
  // finish from the value alone and report "Up to date".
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
  // Four million "{}" entries make a small gzip that decodes large; the expected text ends with an
  // empty path, since the first "{}" entry has none.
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
    // GTEST_SKIP ends the whole test, so the gzip case comes after the cases that still run under
    // Wine.
    if (c.gzip && tarnwick::testing::underWine())
      GTEST_SKIP() << "the cases before \"" << c.name << "\" passed; " << tarnwick::testing::kWineSendsGzipAsIs;
#endif
    c.serve(srv);
    auto r = pass();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    // No events: the pass fails while reading the manifest, before any download starts.
    EXPECT_TRUE(t.shell.events().empty());
  }
}

// The launcher description is signed by the same key, later than the
// manifest: taken for a manifest, its time would hold back the genuine one.
TEST_F(HostileManifest, OnlyADocumentSignedAndReadAsAManifestMovesTheRecordOn) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its documents, which only the Linux build does; the Windows verify is checked "
                  "against an openssl-made signature in platform_test";
#endif
  testing::ScopedSigningKey signer;
  // Serves the document with a signature made for `kind`, which need not be the manifest kind.
  auto serve = [&](const SignedDocument& kind, const std::string& text) {
    srv.file("/client/manifest.php", text);
    srv.file("/client/manifest.php.sig", signer.signatureFile(kind, text));
  };
  const std::string description =
      R"({"name":"l","size":1,"sha256":"00","url":"/l","signed_at":"2030-01-01T00:00:00Z","files":[]})";
  const std::string unsafe = R"({"signed_at":"2030-01-01T00:00:00Z","files":[{"path":"../x.dll"}]})";
  struct Case {
    const char* what;
    const SignedDocument& kind;
    std::string text, error;
  } cases[] = {
      {"a launcher description with its signature", kSignedLauncher, description, "manifest signature is not valid"},
      {"a signed manifest the launcher refuses", kSignedManifest, unsafe, "unsafe manifest path: ../x.dll"},
  };
  for (const auto& c : cases) {
    serve(c.kind, c.text);
    auto r = pass();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(acceptedSignedAt(signer.record, "manifest"), std::nullopt) << c.what;
  }

  // After both failures a valid signed manifest does move the record on, to its own signed_at.
  serve(kSignedManifest, R"({"signed_at":"2026-12-17T03:00:00Z","files":[]})");
  auto ok = pass();
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(jsonio::formatRFC3339(*acceptedSignedAt(signer.record, "manifest")),
            "2026-12-17T03:00:00Z");
}

}  // namespace
}  // namespace tarnwick::updater
