/*
 * Tests one update pass, run by updateOnce, against a loopback FaultServer that publishes a
 * manifest and the files it lists. Each test checks what ends up in the install folder, the
 * statuses and progress values the recording shell received, the diagnostic text, and how many
 * requests each path drew. Both fixtures point the settings' server base URL at their own server
 * in the constructor and clear it in the destructor, so relative paths such as
 * "/client/manifest.php" reach that server. Pass covers single-pass outcomes. OverlappingPass
 * covers transfers that run at once, stall, get cut off, resume, pause or meet the low-speed rule.
 * A test that needs a second pass's events on their own uses a fresh TestApp for it, and the last
 * test checks that https answers redirecting to http are refused.
 */
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/testing/http_cases.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "platform/testing/tls_identity.hpp"
#endif
#include "platform/signature.hpp"
#include "updater/fault_server.hpp"
#include "updater/plan.hpp"
#include "updater/signed.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"
#ifdef _WIN32
#include "platform/windows/testing/wine.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::FaultServer;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;

// One update pass against a loopback server that publishes a manifest and
// the files under /client/files/.
class Pass : public ::testing::Test {
 protected:
  // Each test registers routes and files here, and hits() counts the requests made to each path,
  // so a test can prove that a file was not fetched.
  FaultServer srv;
  // The install folder handed to every pass; several tests assert that it is still empty after a
  // refused manifest.
  TempDir install;
  TestApp t;
  // Incremented by the replaceSleep hook that pass() installs, so replace retries are counted and
  // cost no real waiting; one test expects exactly 10.
  int replaceWaits = 0;

  // Must run before any pass, because updateOnce is only given a path; resetting to "" in the
  // destructor keeps later tests from inheriting this server's address.
  Pass() { settings::overrideServerBaseURL(srv.base()); }
  ~Pass() override { settings::overrideServerBaseURL(""); }

  // One file to serve; path is relative both to /client/files/ on the server and to the install
  // folder.
  struct Published {
    std::string path;
    std::string content;
  };

  // Publishes the files and a manifest listing them (size and digest of the content).
  void publish(const std::vector<Published>& files) {
    // Each entry's size and sha256 are taken from the served content, so every published file
    // verifies. The base_url points at an unreachable host, and the first test shows that
    // downloads still go to this server while base_url only appears in a diagnostic line.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) {
      srv.file("/client/files/" + f.path, f.content);
      list.push_back({{"path", f.path}, {"size", f.content.size()}, {"sha256", sha256Hex(f.content)}});
    }
    manifest({{"app", "tarnwick"}, {"version", "1"}, {"base_url", "https://elsewhere.invalid/x"}, {"files", list}});
  }
  // manifest() serialises JSON, while manifestText() serves raw text for bodies JSON objects
  // cannot build, such as a repeated "files" key or malformed input.
  void manifest(const nlohmann::json& m) { srv.file("/client/manifest.php", m.dump()); }
  void manifestText(std::string body) { srv.file("/client/manifest.php", std::move(body)); }

  // Copies the app's options so the per-test hook does not outlive this call; only replaceSleep is
  // swapped.
  Status pass() {
    PassOptions opts = t.pass;
    opts.replaceSleep = [this](std::chrono::milliseconds) { ++replaceWaits; };
    return updateOnce(t.session, "/client/manifest.php", install.path(), opts);
  }
  // The path as the pass makes it, with the system's separator.
  std::string local(const std::string& rel) const { return path::join({install.path(), rel}); }
  // Counts requests under /client/files/, which is where the manifest's relative paths are fetched
  // from when an entry has no url.
  int fileHits(const std::string& rel) { return srv.hits("/client/files/" + rel); }
};

TEST_F(Pass, DownloadsWhatIsMissingThenFindsEverythingUpToDate) {
  // The large body is compared byte for byte after the pass, so it checks that a multi-step
  // transfer is written whole.
  std::string big = testing::pattern(300000, 3);
  publish({{"Tarnwick.exe", "exe"}, {"data/a.pak", big}, {"data/sub/b.txt", "bee"}});
  ASSERT_TRUE(pass());
  EXPECT_EQ(readFile(local("Tarnwick.exe")), "exe");
  EXPECT_EQ(readFile(local("data/a.pak")), big);
  EXPECT_EQ(readFile(local("data/sub/b.txt")), "bee");
  // Statuses come in manifest order, one per downloaded file, and end with "Ready" once all are in
  // place.
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Downloading Tarnwick.exe", "Downloading data/a.pak",
                                                          "Downloading data/sub/b.txt", "Ready"}));
  // update:totalProgress must end at exactly 1.0 and never fall between two consecutive values.
  auto totals = t.shell.values("update:totalProgress");
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 1.0);
  for (std::size_t i = 1; i < totals.size(); ++i) EXPECT_GE(totals[i], totals[i - 1]);
  // "Ready" comes right before the final 1.
  auto events = t.shell.events();
  // Guards the index arithmetic below: with fewer than two events, size() - 2 would wrap around.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].second, "Ready");
  std::string diag = t.diagText();
  // The diagnostic records the manifest's base_url, and the Downloading line shows the URL
  // actually used, built from this server and not from base_url.
  EXPECT_NE(diag.find("Manifest OK. base_url: https://elsewhere.invalid/x\n"), std::string::npos) << diag;
  EXPECT_NE(diag.find("Downloading: " + srv.url("/client/files/data/a.pak") + " -> " + local("data/a.pak") + "\n"),
            std::string::npos)
      << diag;
  EXPECT_NE(diag.find("Update completed in: " + install.path() + "\n"), std::string::npos) << diag;

  // A fresh TestApp, so the shell holds only the second pass's events and the status list can be
  // compared exactly.
  TestApp again;
  ASSERT_TRUE(updateOnce(again.session, "/client/manifest.php", install.path(), again.pass));
  EXPECT_EQ(again.shell.statuses(), std::vector<std::string>{"Up to date"});
  EXPECT_EQ(again.shell.values("update:totalProgress"), std::vector<double>{1.0});
  EXPECT_NE(again.diagText().find("No files to download.\n"), std::string::npos);
  // Still 1 from the first pass: the second pass judged the local file up to date and made no
  // request for it.
  EXPECT_EQ(fileHits("data/a.pak"), 1);
}

// Five entries, each meeting a different comparison case; only three of them should draw a
// request.
TEST_F(Pass, DownloadsOnlyTheFilesThatDiffer) {
  const std::string same = "same content", longer = "length differs", flipped = "digest differs";
  nlohmann::json files = nlohmann::json::array();
  // Lets the listed digest differ from sha256Hex(served), which the upper.bin case needs.
  auto add = [&](const std::string& path, const std::string& served, const std::string& sha) {
    srv.file("/client/files/" + path, served);
    files.push_back({{"path", path}, {"size", served.size()}, {"sha256", sha}});
  };
  std::string upper = sha256Hex(same);
  // Uppercasing the hex digest; upper.bin then draws no request, so digests are compared without
  // regard to case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  add("same.bin", same, sha256Hex(same));
  add("upper.bin", same, upper);
  add("longer.bin", longer, sha256Hex(longer));
  add("flipped.bin", flipped, sha256Hex(flipped));
  add("missing.bin", "new", sha256Hex("new"));
  // A manifest with only "files" is accepted: app, version and base_url are not required.
  manifest({{"files", files}});
  writeFile(local("same.bin"), same);
  writeFile(local("upper.bin"), same);
  // One byte longer than listed, so the size alone marks longer.bin as different.
  writeFile(local("longer.bin"), longer + "!");
  // Exactly the listed size with other bytes, so only the digest can tell it apart.
  writeFile(local("flipped.bin"), std::string(flipped.size(), 'x'));
  // Neither a file outside the manifest nor a leftover .part beside an up-to-date file is removed
  // or overwritten by the pass.
  writeFile(local("not-listed.dat"), "mine");
  writeFile(local("same.bin.part"), "leftover");

  ASSERT_TRUE(pass());
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Downloading longer.bin", "Downloading flipped.bin",
                                                          "Downloading missing.bin", "Ready"}));
  EXPECT_EQ(fileHits("same.bin"), 0);
  EXPECT_EQ(fileHits("upper.bin"), 0);
  EXPECT_EQ(readFile(local("longer.bin")), longer);
  EXPECT_EQ(readFile(local("flipped.bin")), flipped);
  EXPECT_EQ(readFile(local("missing.bin")), "new");
  EXPECT_EQ(readFile(local("not-listed.dat")), "mine");
  EXPECT_EQ(readFile(local("same.bin.part")), "leftover");
}

// The local files are examined as the entries are read, before the manifest
// is whole: a second "files" list replaces the first, and only what the
// replacing list names at each place counts.
TEST_F(Pass, AFileListGivenTwiceIsJudgedByTheListThatStands) {
  const std::string sha = sha256Hex("abc");
  srv.file("/client/files/x.bin", "abc");
  srv.file("/client/files/y.bin", "abc");
  writeFile(local("x.bin"), "abc");
  // Raw text is used because a JSON object cannot hold "files" twice. The doubled braces are
  // literal braces for fmt, and {0} puts the same digest into all three entries. x.bin already
  // matches locally, so only y.bin should be fetched.
  manifestText(fmt::format(
      R"({{"files":[{{"path":"x.bin","size":3,"sha256":"{0}"}}],)"
      R"("files":[{{"path":"y.bin","size":3,"sha256":"{0}"}},{{"path":"x.bin","size":3,"sha256":"{0}"}}]}})",
      sha));
  ASSERT_TRUE(pass());
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Downloading y.bin", "Ready"}));
  EXPECT_EQ(readFile(local("y.bin")), "abc");
  EXPECT_EQ(fileHits("x.bin"), 0);
}

// Every path in the list must be refused with its own text. The good.bin entry placed before it
// must draw no request, and the dot-named entry must not be what fails.
TEST_F(Pass, AnUnsafePathAnywhereFailsBeforeAnythingIsTouched) {
  // Cases include parent escapes, drive and UNC forms, rooted paths with either separator, a colon
  // inside a name, device names bare, as a folder or with an extension, an empty path, "." and a
  // trailing "..".
  const char* unsafe[] = {"../x.dll", "a/../../x.dll", "C:/x", "\\\\server\\share\\x", "/x", "\\x", "a:b", "CON",
                          "dir/nul", "lpt1/x", "nul.txt", "COM\xc2\xb9", "", ".", "a/.."};
  for (const char* bad : unsafe) {
    // A fresh TestApp per case, so the empty-events and empty-diagnostic checks see only this
    // case.
    TestApp app;
    nlohmann::json files = nlohmann::json::array();
    srv.file("/client/files/good.bin", "good");
    files.push_back({{"path", "good.bin"}, {"size", 4}, {"sha256", sha256Hex("good")}});
    // The next test shows that dot-named entries are skipped, so this one, with its empty digest,
    // does not trigger the refusal.
    files.push_back({{"path", "data/.hidden"}, {"size", 1}, {"sha256", ""}});
    files.push_back({{"path", bad}, {"size", 1}, {"sha256", ""}});
    manifest({{"files", files}});
    auto r = updateOnce(app.session, "/client/manifest.php", install.path(), app.pass);
    ASSERT_FALSE(r) << bad;
    // The error is raised while the manifest is read, before any local file is examined.
    EXPECT_EQ(r.error().text, std::string("unsafe manifest path: ") + bad);
    EXPECT_TRUE(app.shell.events().empty()) << bad;
    EXPECT_EQ(fileHits("good.bin"), 0) << bad;
    // The reading itself fails at the unsafe entry: the pass never begins.
    EXPECT_EQ(app.diagText(), "") << bad;
  }
  // Across all fifteen refusals nothing was created in the install folder.
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(Pass, EmptyNullOrSkippedFileListsAreUpToDate) {
  // An empty list, a null list, a missing "files" key, a whole body of null, and a list whose
  // entries all have a dot-named component. Two of those entries lack sha256 or size and are still
  // skipped without an error.
  const char* bodies[] = {
      R"({"files":[]})",
      R"({"files":null})",
      R"({"app":"x"})",
      "null",
      R"({"files":[{"path":".cfg","size":1,"sha256":""},{"path":"a/.b","size":1},{"path":"c\\.d/"}]})",
  };
  for (const char* body : bodies) {
    TestApp app;
    manifestText(body);
    // Each of these counts as a successful pass with nothing to do.
    ASSERT_TRUE(updateOnce(app.session, "/client/manifest.php", install.path(), app.pass)) << body;
    EXPECT_EQ(app.shell.statuses(), std::vector<std::string>{"Up to date"}) << body;
    // Even with nothing to fetch, a single total-progress value of 1.0 is sent.
    EXPECT_EQ(app.shell.values("update:totalProgress"), std::vector<double>{1.0}) << body;
  }
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(Pass, AManifestThatCannotBeReadChangesNothing) {
  // One manifest answer: its body, its HTTP status and, when non-empty, the exact error text
  // expected.
  struct Case {
    const char* body;
    int status;
    const char* error;  // empty: the reader's own text
  };
  // Six 200 answers whose bodies do not parse into a valid manifest: empty, a string size, a
  // numeric path, files as an object, a top-level array and a fractional size. Then two statuses
  // other than 200, including 204, each reported with its code.
  const Case cases[] = {
      {"", 200, ""},
      {"{\"files\":[{\"path\":\"a\",\"size\":\"12\"}]}", 200, ""},
      {"{\"files\":[{\"path\":5}]}", 200, ""},
      {"{\"files\":{}}", 200, ""},
      {"[1,2]", 200, ""},
      {"{\"files\":[{\"path\":\"a\",\"size\":1.5}]}", 200, ""},
      {"{}", 500, "manifest http 500"},
      {"{}", 204, "manifest http 204"},
  };
  for (const auto& c : cases) {
    TestApp app;
    // The route captures c by reference and is replaced on the next iteration, so each pass sees
    // only its own case.
    srv.route("/client/manifest.php", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    auto r = updateOnce(app.session, "/client/manifest.php", install.path(), app.pass);
    ASSERT_FALSE(r) << c.body;
    // A non-empty error string means the exact text is checked; otherwise only the failure is.
    if (*c.error) {
      EXPECT_EQ(r.error().text, c.error);
    }
    // Nothing reached the shell, so the pass never began.
    EXPECT_TRUE(app.shell.events().empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(Pass, ASignedManifestIsVerifiedBeforeAnythingIsTouched) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its manifests, which only the Linux build does; the Windows verify is checked "
                  "against an openssl-made signature in platform_test";
#endif
  testing::ScopedSigningKey signer;
  // Registers the executable's content on the server and returns a manifest listing it. Calling it
  // with "evil" therefore also replaces what the server serves for Tarnwick.exe.
  auto signedManifest = [&](const std::string& content, const std::string& signedAt) {
    srv.file("/client/files/Tarnwick.exe", content);
    return nlohmann::json{{"signed_at", signedAt},
                          {"files", {{{"path", "Tarnwick.exe"}, {"size", content.size()}, {"sha256", sha256Hex(content)}}}}}
        .dump();
  };
  const std::string genuine = signedManifest("game", "2026-12-17T03:00:00Z");
  // The signature covers the genuine manifest text under kSignedManifest and is served as the
  // manifest's path with ".sig" added.
  const std::string genuineSig =
      signer.signatureFile(kSignedManifest, genuine);

  // Another executable under the genuine signature: refused before the scan.
  manifestText(signedManifest("evil", "2026-12-17T03:00:00Z"));
  srv.file("/client/manifest.php.sig", genuineSig);
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "manifest signature is not valid");
  // No file request, no event and no diagnostic: the signature is checked before the local scan or
  // any download.
  EXPECT_EQ(fileHits("Tarnwick.exe"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
  EXPECT_TRUE(t.shell.events().empty());
  EXPECT_EQ(t.diagText(), "");

  manifestText(genuine);
  // Re-registers "game", since the "evil" call above replaced the served file.
  srv.file("/client/files/Tarnwick.exe", "game");
  // The genuine text with the signature already served verifies, and the file is installed.
  auto ok = pass();
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(readFile(local("Tarnwick.exe")), "game");

  // An older, validly signed manifest (a rollback) changes nothing.
  const std::string older = signedManifest("old game", "2026-12-16T03:00:00Z");
  manifestText(older);
  // A valid signature over the older text, so the only thing that can refuse it is the signed_at
  // comparison.
  srv.file("/client/manifest.php.sig",
           signer.signatureFile(kSignedManifest, older));
  r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "manifest is older than the one already installed");
  // The refused rollback leaves the installed file as it was.
  EXPECT_EQ(readFile(local("Tarnwick.exe")), "game");
}

// A validly signed manifest that the launcher then refuses (no pass could
// place its files) was not accepted: the record stays where it was, and the
// operator's earlier manifest is still taken.
TEST_F(Pass, ASignedManifestTheLauncherRefusesDoesNotMoveTheRecordOn) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its manifests, which only the Linux build does";
#endif
  testing::ScopedSigningKey signer;
  // Read through acceptedSignedAt below: no value after the refused pass, a value after the
  // accepted one.
  const std::string& record = signer.record;
  auto serve = [&](const nlohmann::json& files, const std::string& signedAt) {
    const std::string text = nlohmann::json{{"signed_at", signedAt}, {"files", files}}.dump();
    manifestText(text);
    srv.file("/client/manifest.php.sig",
             signer.signatureFile(kSignedManifest, text));
  };
  srv.file("/client/files/a", "game");
  const nlohmann::json genuine = {{{"path", "a"}, {"size", 4}, {"sha256", sha256Hex("game")}}};
  // The added "a/b" makes "a" both a file and a folder, a clash the pass refuses after the
  // signature has verified.
  nlohmann::json clashing = genuine;
  clashing.push_back({{"path", "a/b"}, {"size", 4}, {"sha256", sha256Hex("game")}});

  // The clashing manifest is signed later than the genuine one. If its refusal had recorded its
  // signed_at, the genuine manifest below would be rejected as older, so the second pass
  // succeeding shows that the record did not move.
  serve(clashing, "2026-12-17T04:00:00Z");
  auto r = pass();
  ASSERT_FALSE(r);
  // The refusal carries the manifestRefused code, not only its text.
  EXPECT_EQ(r.error().code, manifestRefused()) << r.error().text;
  EXPECT_FALSE(acceptedSignedAt(record, "manifest").has_value());

  serve(genuine, "2026-12-17T03:00:00Z");
  auto ok = pass();
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(readFile(local("a")), "game");
  EXPECT_TRUE(acceptedSignedAt(record, "manifest").has_value());
}

TEST_F(Pass, WrongBytesAreAChecksumMismatchAndAreFetchedAgainNextPass) {
  nlohmann::json files = nlohmann::json::array();
  srv.file("/client/files/ok.bin", "ok");
  // Served once ok.bin is in place, so the mismatch cuts nothing off (a
  // fixed pause was not always enough on a loaded machine under wine).
  srv.route("/client/files/bad.bin", [this](const httplib::Request&, httplib::Response& res) {
    tarnwick::testing::waitFor([&] { return readFile(local("ok.bin")) == "ok"; }, 10s);
    res.set_content("served bytes", "application/octet-stream");
  });
  files.push_back({{"path", "ok.bin"}, {"size", 2}, {"sha256", sha256Hex("ok")}});
  // The listed size, 12, matches the 12 served bytes, but the digest is of other bytes, so only
  // the digest check fails.
  files.push_back({{"path", "bad.bin"}, {"size", 12}, {"sha256", sha256Hex("other bytes!")}});
  manifest({{"files", files}});
  writeFile(local("bad.bin"), "old");

  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "checksum mismatch for bad.bin");
  EXPECT_EQ(readFile(local("ok.bin")), "ok");
  // The old file is kept, and the .part below is gone too: a failed verification leaves nothing
  // half-done.
  EXPECT_EQ(readFile(local("bad.bin")), "old");  // checked before the replace: the old file stays
  EXPECT_FALSE(exists(local("bad.bin.part")));

  // ok.bin is now up to date and not fetched again (still 1 hit), while bad.bin is still old, so
  // it is requested a second time and fails in the same way.
  auto again = pass();
  ASSERT_FALSE(again);
  EXPECT_EQ(fileHits("bad.bin"), 2);
  EXPECT_EQ(fileHits("ok.bin"), 1);
}

TEST_F(Pass, AFailureAfterAFileWasVerifiedKeepsThatFile) {
  nlohmann::json files = nlohmann::json::array();
  srv.file("/client/files/first.bin", "first");
  files.push_back({{"path", "first.bin"}, {"size", 5}, {"sha256", sha256Hex("first")}});
  files.push_back({{"path", "second.bin"}, {"size", 6}, {"sha256", sha256Hex("second")}});
  // A 404 that comes once first.bin is in place.
  srv.route("/client/files/second.bin", [this](const httplib::Request&, httplib::Response& res) {
    tarnwick::testing::waitFor([&] { return readFile(local("first.bin")) == "first"; }, 10s);
    res.status = 404;
  });
  files.push_back({{"path", "third.bin"}, {"size", 5}, {"sha256", sha256Hex("third")}});
  srv.file("/client/files/third.bin", "third");
  manifest({{"files", files}});
  auto r = pass();
  ASSERT_FALSE(r);
  // The error names the full request URL and the HTTP status.
  EXPECT_EQ(r.error().text, "download " + srv.url("/client/files/second.bin") + " -> http 404");
  EXPECT_EQ(readFile(local("first.bin")), "first");
  EXPECT_FALSE(exists(local("second.bin")));
  // Fetched beside the others: either verified and in place, or gone without a trace.
  if (exists(local("third.bin"))) {
    EXPECT_EQ(readFile(local("third.bin")), "third");
  }
  EXPECT_FALSE(exists(local("third.bin.part")));
  // All three statuses appear because the transfers run side by side: third.bin starts before
  // second.bin fails.
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Downloading first.bin", "Downloading second.bin",
                                                          "Downloading third.bin"}));

  // One at a time, nothing after the failure starts.
  TestApp one;
  PassOptions opts = one.pass;
  // With a single transfer the entries run in order, so nothing after the failing one begins.
  opts.transfers = 1;
  // Removed so that third.bin would need fetching if the pass went on past second.bin; first.bin
  // is already up to date.
  std::filesystem::remove(local("third.bin"));
  ASSERT_FALSE(updateOnce(one.session, "/client/manifest.php", install.path(), opts));
  EXPECT_EQ(one.shell.statuses(), (std::vector<std::string>{"Downloading second.bin"}));
  EXPECT_FALSE(exists(local("third.bin")));
}

TEST_F(Pass, AMismatchLeavesTheFilesBesideItOldOrVerified) {
  nlohmann::json files = nlohmann::json::array();
  srv.file("/client/files/bad.bin", "bad");
  files.push_back({{"path", "bad.bin"}, {"size", 3}, {"sha256", sha256Hex("not it")}});
  // Each later file's served body is its own name, and its local copy is "old", so afterwards its
  // content shows which state it is in.
  for (int i = 0; i < 5; ++i) {
    std::string name = fmt::format("later{}", i) + ".bin";
    srv.file("/client/files/" + name, name);
    files.push_back({{"path", name}, {"size", name.size()}, {"sha256", sha256Hex(name)}});
    writeFile(local(name), "old");
  }
  manifest({{"files", files}});
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "checksum mismatch for bad.bin");
  for (int i = 0; i < 5; ++i) {
    std::string name = fmt::format("later{}", i) + ".bin";
    const std::string now = readFile(local(name));
    // Cut off or finished, a file is either untouched or fully verified, never partly written.
    EXPECT_TRUE(now == "old" || now == name) << name << ": " << now;
    EXPECT_FALSE(exists(local(name + ".part"))) << name;
  }
  EXPECT_EQ(readFile(local("bad.bin")), "");  // never in place
  EXPECT_FALSE(exists(local("bad.bin.part")));
}

TEST_F(Pass, AConnectionDroppedInTheMiddleFailsThePassAndKeepsTheOldFile) {
  std::string body = testing::pattern(200000);
  // The server sends 50000 of the 200000 bytes and then drops the connection.
  srv.dropAfter("/client/files/a.bin", body, 50000);
  manifest({{"files", {{{"path", "a.bin"}, {"size", body.size()}, {"sha256", sha256Hex(body)}}}}});
  writeFile(local("a.bin"), "old");
  ASSERT_FALSE(pass());
  EXPECT_EQ(readFile(local("a.bin")), "old");
}

TEST_F(Pass, ATargetThatCannotBeReplacedFailsAfterTenAttempts) {
  srv.file("/client/files/a.bin", "new");
  manifest({{"files", {{{"path", "a.bin"}, {"size", 3}, {"sha256", sha256Hex("new")}}}}});
  // A non-empty folder at the target path, so every attempt to replace it with the verified file
  // fails.
  writeFile(local("a.bin/inside"), "keep");
  auto r = pass();
  ASSERT_FALSE(r);
  // The error names the target path and the attempt count.
  EXPECT_EQ(r.error().text, "failed to replace " + local("a.bin") + " after 10 attempts");
  // The replaceSleep hook ran ten times, all absorbed by the fixture's counter.
  EXPECT_EQ(replaceWaits, 10);
  // The verified download stays as a.bin.part, and the folder's content is untouched.
  EXPECT_EQ(readFile(local("a.bin.part")), "new");
  EXPECT_EQ(readFile(local("a.bin/inside")), "keep");
}

TEST_F(Pass, AGzipEncodedBodyIsStoredDecoded) {
#ifdef _WIN32
  // Skipped under wine, whose HTTP stack passes the gzip body on without decoding it.
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineSendsGzipAsIs;
#endif
  std::string body(50000, 'g');
  srv.gzip("/client/files/a.txt", body);
  // Size and digest are those of the decoded body, which is what must land on disk.
  manifest({{"files", {{{"path", "a.txt"}, {"size", body.size()}, {"sha256", sha256Hex(body)}}}}});
  ASSERT_TRUE(pass());
  EXPECT_EQ(readFile(local("a.txt")), body);
  // The file fraction still ends at 1.0 even though the bytes on the wire were encoded.
  EXPECT_DOUBLE_EQ(t.shell.values("update:fileProgress").back(), 1.0);
}

TEST_F(Pass, TheTotalCountsManifestSizes) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineSendsGzipAsIs;
#endif
  // A gzip body declares its encoded length; the total counts the manifest's sizes.
  std::string body(60000, 'g');
  srv.gzip("/client/files/a.txt", body);
  srv.file("/client/files/b.bin", std::string(40000, 'b'));
  // The listed sizes are decoded lengths, 60000 and 40000, giving a total of 100000.
  manifest({{"files",
             {{{"path", "a.txt"}, {"size", 60000}, {"sha256", sha256Hex(body)}},
              {{"path", "b.bin"}, {"size", 40000}, {"sha256", sha256Hex(std::string(40000, 'b'))}}}}});
  ASSERT_TRUE(pass());
  auto totals = t.shell.values("update:totalProgress");
  ASSERT_GE(totals.size(), 2u);
  EXPECT_DOUBLE_EQ(totals[totals.size() - 2], 1.0);  // every byte received, over 100000
  EXPECT_EQ(totals.back(), 1.0);
}

// A body longer than the manifest's size can never verify: it is cut off
// there, leaves nothing, and the old file stays.
TEST_F(Pass, ABodyLongerThanItsEntryIsCutOff) {
  // 5 << 20 is 5,242,880 bytes served against a listed size of 1000.
  srv.file("/client/files/a.bin", testing::pattern(5 << 20));
  manifest({{"files", {{{"path", "a.bin"}, {"size", 1000}, {"sha256", sha256Hex("x")}}}}});
  writeFile(local("a.bin"), "old");
  auto r = pass();
  ASSERT_FALSE(r);
  // The error reports the listed size that the body went past.
  EXPECT_EQ(r.error().text, "download " + srv.url("/client/files/a.bin") + " -> more than the 1000 bytes expected");
  EXPECT_EQ(readFile(local("a.bin")), "old");
  EXPECT_FALSE(exists(local("a.bin.part")));
}

TEST_F(Pass, AnEntryURLIsUsedUnchanged) {
  // The entry's url replaces the /client/files/ path entirely, so nothing is served at
  // /client/files/a.bin.
  srv.file("/elsewhere/x", "from url");
  manifest({{"files",
             {{{"path", "a.bin"}, {"size", 8}, {"sha256", sha256Hex("from url")}, {"url", srv.url("/elsewhere/x")}}}}});
  ASSERT_TRUE(pass());
  EXPECT_EQ(readFile(local("a.bin")), "from url");

  // An ftp URL fails the pass, and nothing is written at the entry's path.
  manifest({{"files", {{{"path", "b.bin"}, {"size", 1}, {"sha256", ""}, {"url", "ftp://127.0.0.1/b"}}}}});
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_FALSE(exists(local("b.bin")));
}

TEST_F(Pass, FileNamesThatAreNoAddressReachTheServerAsTheyAre) {
  // The server routes by the decoded path, so each file is found only under its own name.
  publish({{"Vellari Tarnwick", "game"},
           {"x#y.txt", "hash"},
           {"x", "the part before the hash"},
           {"100%.txt", "percent"},
           // ("?" is no file name on Windows and so refused on every OS; its
           // escaping is in the BuildFileURL table.)
           {"dane/zażółć gęślą.pak", "polish"},
           {"a+b&c;d.txt", "plus"}});
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local("Vellari Tarnwick")), "game");
  EXPECT_EQ(readFile(local("x#y.txt")), "hash");
  EXPECT_EQ(readFile(local("100%.txt")), "percent");
  EXPECT_EQ(readFile(local("dane/zażółć gęślą.pak")), "polish");
  EXPECT_EQ(readFile(local("a+b&c;d.txt")), "plus");
  EXPECT_EQ(fileHits("x#y.txt"), 1);
  EXPECT_EQ(fileHits("x"), 1);  // its own entry, not the cut-off "x#y.txt"
  std::string diag = t.diagText();
  // The blank in the file's name appears as %20 in the URL the pass requested.
  EXPECT_NE(diag.find("Downloading: " + srv.url("/client/files/Vellari%20Tarnwick") + " -> "), std::string::npos)
      << diag;
}

TEST_F(Pass, AnEntryURLKeepsItsFormAndOnlyBlanksAndNonAsciiAreEncoded) {
  int asked = 0;
  std::string query;
  // The route uses the decoded path with a blank and a non-ASCII letter, so the "%20" in the entry
  // URL must arrive decoded as a blank.
  srv.route("/cdn/Vellari Tarnwick/ł.bin", [&](const httplib::Request& req, httplib::Response& res) {
    ++asked;
    query = req.get_param_value("v");
    res.set_content("url", "application/octet-stream");
  });
  // "%20" is already an escape and stays one; the blank and "ł" are encoded.
  manifest({{"files",
             {{{"path", "a.bin"},
               {"size", 3},
               {"sha256", sha256Hex("url")},
               {"url", srv.url("/cdn/Vellari%20Tarnwick/ł.bin?v=a b#frag")}}}}});
  ASSERT_TRUE(pass());
  EXPECT_EQ(asked, 1);
  // The query value arrives as "a b": the blank was sent encoded, and the fragment did not become
  // part of the value.
  EXPECT_EQ(query, "a b");
  EXPECT_EQ(readFile(local("a.bin")), "url");
}

TEST_F(Pass, BothSeparatorsBecomeFolders) {
  srv.file("/client/files/data/x.bin", "x");
  manifest({{"files", {{{"path", "/data/x.bin"}, {"size", 1}, {"sha256", sha256Hex("x")}}}}});
  // A leading "/" is refused; the same file under a relative path is fine.
  ASSERT_FALSE(pass());
  // A "." component is accepted as data/x.bin, and a backslash acts as a folder separator for
  // data/y.bin. Both entries fetch the same server file through their url.
  manifest({{"files", {{{"path", "data/./x.bin"}, {"size", 1}, {"sha256", sha256Hex("x")}, {"url", srv.url("/client/files/data/x.bin")}},
                       {{"path", "data\\y.bin"}, {"size", 1}, {"sha256", sha256Hex("x")}, {"url", srv.url("/client/files/data/x.bin")}}}}});
  ASSERT_TRUE(pass());
  EXPECT_EQ(readFile(local("data/x.bin")), "x");
  EXPECT_EQ(readFile(local("data/y.bin")), "x");
}

// Passes with their transfers overlapping, against the same loopback server.
class OverlappingPass : public ::testing::Test {
 protected:
  FaultServer srv;
  TempDir install;
  TestApp t;
  // Entries collected so far. list() appends one and re-serves the whole manifest, so tests that
  // loop over cases reset this first.
  nlohmann::json files = nlohmann::json::array();

  OverlappingPass() { settings::overrideServerBaseURL(srv.base()); }
  ~OverlappingPass() override { settings::overrideServerBaseURL(""); }

  void list(const std::string& path, std::int64_t size, const std::string& sha) {
    files.push_back({{"path", path}, {"size", size}, {"sha256", sha}});
    srv.file("/client/manifest.php", nlohmann::json{{"files", files}}.dump());
  }
  Status pass() { return updateOnce(t.session, "/client/manifest.php", install.path(), t.pass); }
  // Built with TempDir's operator/, while Pass::local uses path::join.
  std::string local(const std::string& rel) const { return install / rel; }
};

TEST_F(OverlappingPass, StatusesFollowTheManifestAndTheFileFractionTheLastNamedFile) {
  std::vector<std::string> want;
  // Twelve files, each served slowly in 10000-byte chunks with 5 ms pauses, so several transfers
  // overlap.
  for (int i = 0; i < 12; ++i) {
    const std::string name = fmt::format("f{:02}.bin", i);
    // i % 4 gives sizes of 40000, 60000, 80000 and 100000 bytes, repeating.
    const std::string body = testing::pattern(static_cast<std::size_t>(40000 + 20000 * (i % 4)), i);
    srv.slow("/client/files/" + name, body, 10000, 5ms);
    list(name, static_cast<std::int64_t>(body.size()), sha256Hex(body));
    want.push_back("Downloading " + name);
  }
  want.push_back("Ready");
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text;
  // Statuses follow manifest order even though the transfers overlap.
  EXPECT_EQ(t.shell.statuses(), want);
  // Proves the transfers really overlapped, yet never more at once than kTransfers.
  EXPECT_GT(srv.maxSlowAtOnce(), 1);
  EXPECT_LE(srv.maxSlowAtOnce(), static_cast<int>(kTransfers));

  // After the last status, every file fraction is that file's: rising to 1.
  const auto events = t.shell.events();
  // Index of the last "Downloading" status; only the file fractions sent after it are checked for
  // rising order.
  std::size_t lastStatus = 0;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].first == "update:status" && events[i].second.get<std::string>().starts_with("Downloading"))
      lastStatus = i;
  std::vector<double> after;
  for (std::size_t i = lastStatus; i < events.size(); ++i)
    if (events[i].first == "update:fileProgress") after.push_back(events[i].second.get<double>());
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(after.back(), 1.0);
  auto totals = t.shell.values("update:totalProgress");
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  // The second-to-last total is already 1.0, followed by the final 1.0.
  EXPECT_DOUBLE_EQ(totals[totals.size() - 2], 1.0);
}

TEST_F(OverlappingPass, TheTransferThreadHookRunsOnceOnEachTransferThreadAndNeverOnTheCaller) {
  for (int i = 0; i < 8; ++i) {
    const std::string name = fmt::format("h{}.bin", i);
    const std::string body = testing::pattern(30000, i);
    srv.slow("/client/files/" + name, body, 10000, 2ms);
    list(name, static_cast<std::int64_t>(body.size()), sha256Hex(body));
  }
  // The hook runs on several transfer threads at once, so the vector is guarded.
  std::mutex mu;
  std::vector<std::thread::id> ran;
  PassOptions opts = t.pass;
  opts.onTransferThread = [&] {
    std::lock_guard lock(mu);
    ran.push_back(std::this_thread::get_id());
  };
  auto r = updateOnce(t.session, "/client/manifest.php", install.path(), opts);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_GT(srv.maxSlowAtOnce(), 1);
  // The pass's own thread turns progress into events: it keeps its priority.
  ASSERT_GE(ran.size(), static_cast<std::size_t>(srv.maxSlowAtOnce()));
  // The test thread, which called updateOnce, never ran the hook.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), std::this_thread::get_id()), 0);
  std::sort(ran.begin(), ran.end());
  // After sorting, no two neighbours are equal, so each thread ran the hook once.
  EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(readFile(local(fmt::format("h{}.bin", i))).size(), 30000u);
}

TEST_F(OverlappingPass, TheFirstErrorCutsOffTheOthersAndKeepsWhatTheyReceivedForAResume) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("stuck{}.bin", i);
    // Four 1 MiB files, each stalling after 100000 bytes with the ETag "v1", so a later pass can
    // resume them.
    bodies.push_back(testing::pattern(1 << 20, i));
    srv.stallAfter("/client/files/" + name, bodies.back(), 100000, "\"v1\"");  // 100 kB, then silence
    list(name, static_cast<std::int64_t>(bodies.back().size()), sha256Hex(bodies.back()));
    writeFile(local(name), "old");
  }
  // 404, once the pass has written the first 100 kB of each of the others.
  const double allStarted = 400000.0 / (4 * (1 << 20) + 5);
  srv.route("/client/files/missing.bin", [&](const httplib::Request&, httplib::Response& res) {
    // Waits at most 1000 × 10 ms, about 10 s, then answers 404 regardless.
    for (int i = 0; i < 1000; ++i) {
      auto totals = t.shell.values("update:totalProgress");
      if (!totals.empty() && totals.back() >= allStarted) break;
      std::this_thread::sleep_for(10ms);
    }
    res.status = 404;
  });
  list("missing.bin", 5, sha256Hex("never"));
  const auto started = std::chrono::steady_clock::now();
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "download " + srv.url("/client/files/missing.bin") + " -> http 404");
  // Cut off, not waiting for the 60 s stall time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("stuck{}.bin", i);
    EXPECT_EQ(readFile(local(name)), "old") << name;
    // Whatever arrived before the cut stays, with the note that lets the next pass resume it.
    EXPECT_TRUE(exists(local(name + ".part"))) << name;
    EXPECT_TRUE(exists(local(name + ".part.resume"))) << name;
  }

  // The next pass asks only for the rest of each.
  files = nlohmann::json::array();
  // The same bodies with the same ETag, now served with range support, so each kept part can be
  // resumed.
  std::vector<std::shared_ptr<FaultServer::RangedFile>> served;
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("stuck{}.bin", i);
    served.push_back(srv.ranged("/client/files/" + name, bodies[i], "\"v1\""));
    list(name, static_cast<std::int64_t>(bodies[i].size()), sha256Hex(bodies[i]));
  }
  TestApp again;
  ASSERT_TRUE(updateOnce(again.session, "/client/manifest.php", install.path(), again.pass));
  // Held while the served files' counters are read, as the server threads update them.
  auto lock = srv.lock();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(readFile(local(fmt::format("stuck{}.bin", i))), bodies[i]) << i;
    // The last request carried a Range header, and fewer bytes than the full body were sent.
    EXPECT_NE(served[i]->rangesAsked.back(), "") << i;
    EXPECT_LT(served[i]->bytesSent, bodies[i].size()) << i;
  }
}

TEST_F(OverlappingPass, AnInterruptedFileIsResumedOrFetchedWhole) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineEndsCutChunkedBodies;
#endif
  struct Case {
    const char* name;
    std::function<void(FaultServer::RangedFile&)> between;  // what changes on the server between the passes
    bool resumed;
  };
  // Three cases for the second pass: the same file, a changed ETag, or a server that ignores
  // ranges. Only the first can be resumed.
  const Case cases[] = {
      {"the same file: the rest only", [](FaultServer::RangedFile&) {}, true},
      {"the file changed (another ETag): whole", [](FaultServer::RangedFile& f) { f.etag = "\"v2\""; }, false},
      {"a server without ranges: whole", [](FaultServer::RangedFile& f) { f.rangesHonoured = false; }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestApp app;
    const std::string body = testing::pattern(3 << 20, 9);
    files = nlohmann::json::array();
    auto big = srv.ranged("/client/files/big.bin", body, "\"v1\"");
    // The first pass is cut off after half of 3 MiB, 1,572,864 bytes.
    big->cutNextAfter = (3 << 20) / 2;
    list("big.bin", static_cast<std::int64_t>(body.size()), sha256Hex(body));
    ASSERT_FALSE(updateOnce(app.session, "/client/manifest.php", dir.path(), app.pass)) << c.name;
    const auto kept = static_cast<std::int64_t>(std::filesystem::file_size(dir / "big.bin.part"));
    ASSERT_GT(kept, 0) << c.name;
    ASSERT_TRUE(exists(dir / "big.bin.part.resume")) << c.name;
    // Read under the server lock together with the change, so the second pass's byte count is
    // measured from this point.
    std::size_t sentBefore;
    {
      auto lock = srv.lock();
      c.between(*big);
      sentBefore = big->bytesSent;
    }

    TestApp again;
    ASSERT_TRUE(updateOnce(again.session, "/client/manifest.php", dir.path(), again.pass)) << c.name;
    EXPECT_EQ(readFile(dir / "big.bin"), body) << c.name;
    EXPECT_FALSE(exists(dir / "big.bin.part")) << c.name;
    EXPECT_FALSE(exists(dir / "big.bin.part.resume")) << c.name;
    auto lock = srv.lock();
    // The second pass asks for the rest from the kept length in all three cases; what differs is
    // whether the server honours it.
    EXPECT_EQ(big->rangesAsked.back(), fmt::format("bytes={}-", kept)) << c.name;
    const std::size_t second = big->bytesSent - sentBefore;
    // Resumed: only the missing bytes were sent. Otherwise the whole 3,145,728 bytes were.
    EXPECT_EQ(second, c.resumed ? body.size() - static_cast<std::size_t>(kept) : body.size()) << c.name;
    // The player's line counts what really came: a file fetched whole after all is planned whole.
    const auto line = again.shell.sent("update:transfer");
    ASSERT_FALSE(line.empty()) << c.name;
    // Both done and total equal the bytes actually sent in the second pass, so a whole refetch is
    // not reported as a resume.
    EXPECT_EQ(line.back()["done"], second) << c.name;
    EXPECT_EQ(line.back()["total"], second) << c.name;
    // The file fraction and the total both end at 1, kept bytes counted.
    EXPECT_EQ(again.shell.values("update:fileProgress").back(), 1.0) << c.name;
  }
}

TEST_F(OverlappingPass, APauseKeepsEveryTransferResumableAndTheNextPassFetchesOnlyTheRest) {
  // 2 << 20 is 2,097,152 bytes per file, 12,582,912 bytes in all.
  constexpr std::size_t kSize = 2 << 20;
  std::vector<std::shared_ptr<FaultServer::RangedFile>> served;
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("p{}.bin", i);
    bodies.push_back(testing::pattern(kSize, 40 + i));
    served.push_back(srv.ranged("/client/files/" + name, bodies.back(), fmt::format("\"e{}\"", i)));
    list(name, static_cast<std::int64_t>(kSize), sha256Hex(bodies.back()));
  }
  // A limit slows the six transfers enough to pause them in the middle.
  RateLimiter limiter;
  limiter.setLimit(4'000'000);
  CancelSource pause;
  std::int64_t fetchedFirst = 0;
  // The session's handler records each update:transfer done count and cancels the pause once it
  // reaches 3,000,000 bytes, roughly a quarter of the total.
  const Session pausing{Context::background(), [&](std::string_view e, nlohmann::json v) {
                          if (e == "update:transfer") {
                            fetchedFirst = v["done"].get<std::int64_t>();
                            if (fetchedFirst >= 3'000'000) pause.cancel();
                          }
                        }};
  PassOptions opts = t.pass;
  opts.limiter = &limiter;
  opts.pause = pause.context();
  auto r = updateOnce(pausing, "/client/manifest.php", install.path(), opts);
  ASSERT_FALSE(r);
  // A paused pass ends as a failure with the text "paused".
  EXPECT_EQ(r.error().text, "paused");

  std::int64_t kept = 0;
  std::vector<std::size_t> sentBefore;
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("p{}.bin", i);
    // Nothing is in place, but each file has a .part and a resume note.
    EXPECT_FALSE(exists(local(name))) << name;
    ASSERT_TRUE(exists(local(name + ".part"))) << name;
    ASSERT_TRUE(exists(local(name + ".part.resume"))) << name;
    kept += static_cast<std::int64_t>(std::filesystem::file_size(local(name + ".part")));
    auto lock = srv.lock();
    sentBefore.push_back(served[static_cast<std::size_t>(i)]->bytesSent);
  }
  ASSERT_GT(kept, 0);

  TestApp again;
  ASSERT_TRUE(updateOnce(again.session, "/client/manifest.php", install.path(), again.pass));
  std::size_t sentAfter = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("p{}.bin", i);
    EXPECT_EQ(readFile(local(name)), bodies[static_cast<std::size_t>(i)]) << name;
    EXPECT_FALSE(exists(local(name + ".part"))) << name;
    auto lock = srv.lock();
    const auto& f = *served[static_cast<std::size_t>(i)];
    // Every second-pass request was ranged; a Range header missing from the last request would
    // mean a whole refetch.
    EXPECT_TRUE(f.rangesAsked.back().starts_with("bytes=")) << name << " fetched whole";
    sentAfter += f.bytesSent - sentBefore[static_cast<std::size_t>(i)];
  }
  const auto all = static_cast<std::int64_t>(6 * kSize);
  // Only the missing bytes went over the wire again.
  EXPECT_EQ(static_cast<std::int64_t>(sentAfter), all - kept);
  // The second pass's event counts only what it fetched, from 0 up to exactly that.
  const auto transfer = again.shell.sent("update:transfer");
  ASSERT_FALSE(transfer.empty());
  EXPECT_EQ(transfer.front()["done"], 0);
  EXPECT_EQ(transfer.front()["total"], all - kept);
  EXPECT_EQ(transfer.back()["done"], all - kept);
  // What the player's line showed over both passes: no more than the files once (and a little).
  EXPECT_LE(static_cast<double>(fetchedFirst + transfer.back()["done"].get<std::int64_t>()),
            1.05 * static_cast<double>(all));
}

TEST_F(OverlappingPass, APassThatDoesNotFitFailsBeforeTouchingAnything) {
  // Two files of 1,050,000,000 bytes, 2,100,000,000 listed in all, against the 800,000,000 the
  // hook reports.
  list("data/huge1.pak", 1'050'000'000, sha256Hex("a"));
  list("data/huge2.pak", 1'050'000'000, sha256Hex("b"));
  PassOptions opts = t.pass;
  std::string asked;
  opts.freeSpace = [&](const std::string& dir) -> Result<std::int64_t> {
    asked = dir;
    return 800'000'000;
  };
  const std::string installDir = install / "client";  // not there yet: its parent's disk counts
  auto r = updateOnce(t.session, "/client/manifest.php", installDir, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "not enough disk space: 2.2 GB needed, 0.8 GB free");
  // The free-space hook was asked about the existing parent folder.
  EXPECT_EQ(asked, install.path());
  EXPECT_TRUE(t.shell.events().empty());
  // Refused before any event or file request.
  EXPECT_EQ(srv.hits("/client/files/data/huge1.pak"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(OverlappingPass, TwoEntriesNeverShareAFileOrATemporaryFile) {
  // "b.part" is a listed file and also the first name b's temporary file would take.
  const std::string bPart = testing::pattern(300000, 1), b = testing::pattern(300000, 2);
  srv.file("/client/files/b.part", bPart);
  srv.file("/client/files/b", b);
  list("b.part", 300000, sha256Hex(bPart));
  list("b", 300000, sha256Hex(b));
  // One file named twice with the same content: fetched once.
  srv.file("/client/files/d.bin", "dee");
  list("d.bin", 3, sha256Hex("dee"));
  // "./d.bin" names the same file as "d.bin" with the same size and digest; the request count
  // across both spellings must be 1.
  list("./d.bin", 3, sha256Hex("dee"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(readFile(local("b.part")), bPart);
  EXPECT_EQ(readFile(local("b")), b);
  EXPECT_EQ(readFile(local("d.bin")), "dee");
  EXPECT_EQ(srv.hits("/client/files/d.bin") + srv.hits("/client/files/./d.bin"), 1);

  TestApp again;
  ASSERT_TRUE(updateOnce(again.session, "/client/manifest.php", install.path(), again.pass));
  // Both spellings are judged up to date on the next pass.
  EXPECT_EQ(again.shell.statuses(), std::vector<std::string>{"Up to date"});
}

TEST_F(OverlappingPass, OneFileNamedTwiceWithDifferentContentsFailsBeforeAnything) {
  srv.file("/client/files/d.bin", "dee");
  list("d.bin", 3, sha256Hex("dee"));
  // Same file, different size and digest: the pass fails with an error naming both entries.
  list("./d.bin", 4, sha256Hex("deee"));
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "manifest entries d.bin and ./d.bin name one file with different contents");
  EXPECT_TRUE(t.shell.events().empty());
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(OverlappingPass, AManifestNoPassCouldCompleteIsRefusedOnceBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> entries;
    std::string error;
  };
  const Case cases[] = {
      {"sizes whose sum overflows",
       {{"huge1", std::int64_t{1} << 62}, {"huge2", std::int64_t{1} << 62}},
       "manifest entry huge1 is larger than any disk: 4611686018427387904 bytes"},
      {"a file that is another entry's folder",
       {{"a", 3}, {"a/b", 3}},
       "manifest entries a and a/b clash: a is a file and a folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestApp app;
    files = nlohmann::json::array();
    for (const auto& [p, size] : c.entries) {
      srv.file("/client/files/" + p, "abc");
      list(p, size, sha256Hex("abc"));
    }
    // Taken before the call, so the check below proves the manifest was fetched exactly once.
    const int before = srv.hits("/client/manifest.php");
    PassOptions opts = app.pass;
    // Reports ten billion free bytes, so the two 3-byte entries of the clash case fit and fail
    // only on the clash.
    opts.freeSpace = [](const std::string&) -> Result<std::int64_t> { return 10'000'000'000; };
    // Called through UpdateFromManifest rather than updateOnce; the single manifest hit shows that
    // this refusal is not retried.
    auto r = UpdateFromManifest(app.session, app.selfUpdateDone, "/client/manifest.php", dir.path(), opts);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_EQ(srv.hits("/client/manifest.php") - before, 1) << c.name << ": no retry";
    EXPECT_TRUE(app.shell.events().empty()) << c.name;
    for (const auto& [p, size] : c.entries) EXPECT_EQ(srv.hits("/client/files/" + p), 0) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
  }
}

TEST_F(OverlappingPass, AFileWhoseTemporaryNameIsAListedFolderLandsBesideIt) {
  const std::string x = testing::pattern(300000, 1), y = testing::pattern(300000, 2);
  srv.file("/client/files/x", x);
  // "x.part" is a listed folder and also the name x's temporary file would first take.
  srv.file("/client/files/x.part/y", y);
  list("x", 300000, sha256Hex(x));
  list("x.part/y", 300000, sha256Hex(y));
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local("x")), x);
  EXPECT_EQ(readFile(local("x.part/y")), y);
  // The test checks that both files land and that no x.part.part is left.
  EXPECT_FALSE(exists(local("x.part.part")));
}

// The low-speed limit, shortened for a quick test and restored after it.
struct ShortLowSpeedWindow {
  // Copied when the object is built; the destructor writes it back, so later tests get the limits
  // as they were even when an assertion ends the test early.
  http::Limits saved = http::limits();
  ShortLowSpeedWindow(std::int64_t bytesPerSecond, std::chrono::seconds window) {
    http::limits().lowSpeedLimit = bytesPerSecond;
    http::limits().lowSpeedTime = window;
  }
  ~ShortLowSpeedWindow() { http::limits() = saved; }
};

// A slow line shared by six transfers: each alone is under the limit, all
// together are over it. (The same at full scale, six 80 kB files over a
// 5,000 B/s line against 1 KiB/s for 60 s, is the benchmark's slow-link part.)
TEST_F(OverlappingPass, SixSlowTransfersFinishWhenTogetherTheyAreFastEnough) {
  // 1,000 B/s over 2 s: each transfer alone (700 B/s) is under it for the
  // whole 4 s a file takes, all together (4,200 B/s) far over it, so a
  // scheduling pause of a busy machine (wine queues every step to a thread)
  // does not bring the pass under the rule.
  ShortLowSpeedWindow rule(1000, 2s);
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("s{}.bin", i);
    const std::string body = testing::pattern(2800, i);
    // 70 bytes every 100 ms is 700 B/s per file, so a 2800-byte file takes 4 s.
    srv.slow("/client/files/" + name, body, 70, 100ms);  // 700 B/s each, 4,200 B/s together
    list(name, static_cast<std::int64_t>(body.size()), sha256Hex(body));
  }
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text;
  // All six were being served at once, which is what lifts the combined rate over the limit.
  EXPECT_EQ(srv.maxSlowAtOnce(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readFile(local(fmt::format("s{}.bin", i))).size(), 2800u);
}

TEST_F(OverlappingPass, APassThePlayerHoldsUnderTheLowSpeedLimitIsNotTakenForAStuckOne) {
  ShortLowSpeedWindow rule(2000, 1s);
  RateLimiter limiter;
  limiter.setLimit(1500);  // under the rule's 2,000 B/s: the pass must keep 750 B/s instead
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("l{}.bin", i);
    // Six 600-byte files, 3600 bytes in all, held by the limiter below the rule's rate.
    const std::string body = testing::pattern(600, i);
    srv.file("/client/files/" + name, body);
    list(name, static_cast<std::int64_t>(body.size()), sha256Hex(body));
  }
  PassOptions opts = t.pass;
  opts.limiter = &limiter;
  // The pass succeeds, so throughput held down by the limiter is not counted against the low-speed
  // rule.
  auto r = updateOnce(t.session, "/client/manifest.php", install.path(), opts);
  ASSERT_TRUE(r) << r.error().text;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readFile(local(fmt::format("l{}.bin", i))).size(), 600u);
}

// Time a transfer spends before its request (its thread still busy with
// another file's flush, a large kept part read back and hashed) is not time
// on the network: the rule judges none of it.
TEST_F(OverlappingPass, TimeBeforeATransfersRequestIsNotTakenForASlowLine) {
  ShortLowSpeedWindow rule(1000, 1s);
  const std::string body = testing::pattern(4000, 3);
  srv.file("/client/files/late.bin", body);
  list("late.bin", static_cast<std::int64_t>(body.size()), sha256Hex(body));
  PassOptions opts = t.pass;
  opts.onTransferThread = [] { std::this_thread::sleep_for(1500ms); };  // well past the window, no request yet
  auto r = updateOnce(t.session, "/client/manifest.php", install.path(), opts);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local("late.bin")), body);
}

TEST_F(OverlappingPass, APassSlowerThanTheLimitOverAllItsTransfersFailsAndKeepsWhatItCanResume) {
  ShortLowSpeedWindow rule(20000, 1s);
  const std::string big = testing::pattern((1 << 20) + 100, 7);
  // After 100000 bytes the server goes silent for less than the stall time-out, so only the
  // low-speed rule can end the pass.
  srv.stallAfter("/client/files/big.bin", big, 100000, "\"v1\"");  // then silence, under the stall time-out
  list("big.bin", static_cast<std::int64_t>(big.size()), sha256Hex(big));
  for (int i = 0; i < 3; ++i) {
    const std::string name = fmt::format("s{}.bin", i);
    const std::string body = testing::pattern(6000, i);
    // 100 bytes every 100 ms is 1,000 B/s per file, 3,000 B/s for the three together, far under
    // 20,000.
    srv.slow("/client/files/" + name, body, 100, 100ms);  // 1,000 B/s each
    list(name, static_cast<std::int64_t>(body.size()), sha256Hex(body));
  }
  auto r = pass();
  ASSERT_FALSE(r);
  // The error states the rule's rate and window.
  EXPECT_EQ(r.error().text, "downloads timed out: all together slower than 20000 bytes/s for 1 s");
  // Exactly the 100000 bytes received are kept, with a note for resuming.
  EXPECT_EQ(std::filesystem::file_size(local("big.bin.part")), 100000u);
  EXPECT_TRUE(exists(local("big.bin.part.resume")));
}

// What a local state file of a download (its temporary file, its resume
// note) may find at its path, and what the pass makes of it.
TEST_F(OverlappingPass, LocalStateFilesAreUsedOnlyWhenTheyAreRegularFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& part, const std::string& note)> make;
    bool fails;  // with a clear error before any request
  };
  const std::string body = testing::pattern((1 << 20) + 500000, 4);
  // The resume note as written here is a header line, then the URL, the size, the digest and the
  // ETag, one per line. The FIFO case pairs this note with a FIFO in place of the temporary file.
  const std::string goodNote = fmt::format("tarnwick-resume 1\n{}\n{}\n{}\n\"v1\"\n", srv.url("/client/files/big.bin"),
                                           body.size(), sha256Hex(body));
  const Case cases[] = {
      {"an empty folder at the temporary file's path: removed",
       [](const std::string& part, const std::string&) { std::filesystem::create_directory(part); }, false},
      {"a folder with something in it: a clear error",
       [](const std::string& part, const std::string&) { writeFile(part + "/keep", "x"); }, true},
      {"a folder at the note's path: no resume",
       [](const std::string&, const std::string& note) { writeFile(note + "/keep", "x"); }, false},
#ifndef _WIN32
      {"a FIFO at the note's path: no resume, no wait",
       [](const std::string&, const std::string& note) { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); }, false},
      {"a FIFO at the temporary file's path, with its note: fetched whole",
       [&](const std::string& part, const std::string& note) {
         ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
         writeFile(note, goodNote);
       },
       false},
#endif
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestApp app;
    files = nlohmann::json::array();
    auto big = srv.ranged("/client/files/big.bin", body, "\"v1\"");
    list("big.bin", static_cast<std::int64_t>(body.size()), sha256Hex(body));
    // Built the same way the pass builds them, so the prepared objects sit exactly where the pass
    // looks.
    const std::string part = path::join({dir.path(), "big.bin.part"}), note = part + ".resume";
    c.make(part, note);
    // Run asynchronously so that a pass blocked opening a FIFO is caught by the 20 s wait instead
    // of hanging the test.
    auto running = std::async(std::launch::async,
                              [&] { return updateOnce(app.session, "/client/manifest.php", dir.path(), app.pass); });
    if (running.wait_for(20s) != std::future_status::ready) {
#ifndef _WIN32
      // Let each reader stuck in the open of a FIFO go, so the test can end.
      while (running.wait_for(100ms) != std::future_status::ready)
        for (const std::string& p : {part, note})
          if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
#endif
      running.wait();
      ADD_FAILURE() << c.name << ": the pass waited on a local file";
      continue;
    }
    auto r = running.get();
    // Held while rangesAsked is read, as server threads may still write it.
    auto lock = srv.lock();
    if (c.fails) {
      EXPECT_FALSE(r) << c.name;
      // The expected error names the temporary file's path.
      EXPECT_EQ(r ? "" : r.error().text, "temporary file " + part + " is a folder that is not empty") << c.name;
      // The error comes before any request for the file.
      EXPECT_TRUE(big->rangesAsked.empty()) << c.name << ": no request";
      continue;
    }
    if (!r) {
      ADD_FAILURE() << c.name << ": " << r.error().text;
      continue;
    }
    EXPECT_EQ(readFile(dir / "big.bin"), body) << c.name;
    // Exactly one request with no Range header: whatever was found at these paths, the file was
    // fetched whole, once.
    EXPECT_EQ(big->rangesAsked, std::vector<std::string>{""}) << c.name << ": fetched whole, once";
    EXPECT_FALSE(exists(part)) << c.name;
  }
}

// An https game server whose answers send the launcher to a plain http copy:
// whoever sits on the way could then rewrite the manifest or the files.
TEST(HttpsServer, ARedirectToHttpIsRefusedForTheStatusTheManifestAndTheFiles) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << tarnwick::testing::kNoTlsServer;
#else
  // Clears the base URL and the extra CA on scope exit, including when an ASSERT returns early.
  struct Restore {
    ~Restore() {
      settings::overrideServerBaseURL("");
      (void)http::setExtraCaPem("");
    }
  } restore;
  tarnwick::testing::TlsIdentity id;
  // The identity's PEM is handed to the http layer so the test's https server is accepted.
  ASSERT_TRUE(http::setExtraCaPem(id.pem()));
  // secure answers over https with that identity, and plain over http.
  FaultServer secure(&id), plain;
  settings::overrideServerBaseURL(secure.base());
  TempDir install;
  TestApp t;
  const std::string body = "game";
  const nlohmann::json entry = {{"path", "a.bin"}, {"size", body.size()}, {"sha256", sha256Hex(body)}};
  // plain serves everything the launcher asks for, so any redirect that was followed would
  // succeed; the hit count below shows that none reached it.
  plain.file("/client/info.php", R"({"Online":true})");
  plain.file("/client/manifest.php", nlohmann::json{{"files", {entry}}}.dump());
  plain.file("/client/files/a.bin", body);
  // The expected error quotes both the https URL asked for and the http URL it redirected to.
  auto refusal = [&](const std::string& path) {
    return "Get \"" + secure.url(path) + "\": refused redirect to \"" + plain.url(path) +
           "\": an https address is never followed to http";
  };

  // The GET that the status and news requests share.
  secure.redirect("/client/info.php", plain.url("/client/info.php"));
  // The shared server GET refuses the redirect with the same text as the update pass.
  auto info = settings::serverGET(t.session.ctx, "/client/info.php");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text, refusal("/client/info.php"));

  secure.redirect("/client/manifest.php", plain.url("/client/manifest.php"));
  auto pass = updateOnce(t.session, "/client/manifest.php", install.path(), t.pass);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().text, refusal("/client/manifest.php"));

  // The manifest is now served directly over https, so only the file request is redirected.
  secure.file("/client/manifest.php", nlohmann::json{{"files", {entry}}}.dump());
  secure.redirect("/client/files/a.bin", plain.url("/client/files/a.bin"));
  pass = updateOnce(t.session, "/client/manifest.php", install.path(), t.pass);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().text, refusal("/client/files/a.bin"));
  // The refused file download leaves nothing at the target path.
  EXPECT_FALSE(exists(install / "a.bin"));
  // None of the three paths on the plain server received a request.
  EXPECT_EQ(plain.hits("/client/info.php") + plain.hits("/client/manifest.php") + plain.hits("/client/files/a.bin"), 0);

  // The same files over https are fine.
  secure.file("/client/files/a.bin", body);
  EXPECT_TRUE(updateOnce(t.session, "/client/manifest.php", install.path(), t.pass));
  EXPECT_EQ(readFile(install / "a.bin"), body);
#endif
}

}  // namespace
}  // namespace tarnwick::updater
