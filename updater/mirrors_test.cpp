// The pass's files roots (mirrors, then the server's own) and the manifest
// kept for a conditional request, against loopback servers.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "platform/path.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using testing::FaultServer;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;

// Each test gets three loopback servers: `own` as the update server, and m1 and m2 for use as
// mirrors. It also gets an install folder, a kept-manifest folder and a TestApp. The constructor
// points the server base URL setting at `own` and the kept manifest at `kept`. The destructor
// resets both so that later tests do not inherit them.
class FilesRoots : public ::testing::Test {
 protected:
  FaultServer own, m1, m2;
  TempDir install, kept;
  TestApp t;

  FilesRoots() {
    settings::overrideServerBaseURL(own.base());
    overrideKeptManifestFolder(kept.path());
  }
  ~FilesRoots() override {
    settings::overrideServerBaseURL("");
    overrideKeptManifestFolder(std::nullopt);
  }
  // Lists each file with its path, its content's byte count and its SHA-256, so a root serving
  // other bytes fails verification. base_url is empty; the tests serve the own root's copies under
  // /client/files/, beside the manifest's path.
  std::string manifestText(const std::map<std::string, std::string>& files, const std::vector<std::string>& mirrors) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [p, c] : files) list.push_back({{"path", p}, {"size", c.size()}, {"sha256", sha256Hex(c)}});
    return nlohmann::json{{"app", "tarnwick"}, {"version", "1"}, {"base_url", ""}, {"mirrors", mirrors}, {"files", list}}
        .dump();
  }
  // One update pass against `own`'s manifest into the install folder, using the given app's
  // session and pass object.
  Status pass(TestApp& app) { return updateOnce(app.session, "/client/manifest.php", install.path(), app.pass); }
  std::string local(const std::string& rel) const { return path::join({install.path(), rel}); }
};

// Which root serves each of three files, given what each mirror does.
TEST_F(FilesRoots, MirrorsInOrderThenTheOwnRoot) {
  // Wrong serves the same number of bytes, all '!', so only the hash check can catch it. Missing
  // registers no route, which the case list calls a 404.
  enum Serves { Good, Down, Wrong, Missing };
  struct Case {
    const char* name;
    Serves first, second;
  };
  const Case cases[] = {
      {"the first mirror serves everything", Good, Good},
      {"a mirror answering 503: the next one", Down, Good},
      {"a mirror serving wrong bytes: the next one", Wrong, Good},
      {"a mirror without the files (404): the next one", Missing, Good},
      {"all mirrors down: the own root", Down, Down},
  };
  const std::map<std::string, std::string> files = {
      {"a.pak", testing::pattern(70000, 1)}, {"b.pak", testing::pattern(5000, 2)}, {"c/d.txt", "dee"}};
  // Each case builds new mirrors and empties the install folder so files and mirror hit counts
  // start fresh. `own` is a fixture member, though, and its hits add up across cases. The earlier
  // cases keep `mine` at 0, so the last case can still expect exactly 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer mirror1, mirror2;
    std::filesystem::remove_all(install.path());
    std::filesystem::create_directories(install.path());
    auto serve = [&](FaultServer& s, Serves how) {
      for (const auto& [p, content] : files) {
        const std::string at = "/files/" + p;
        if (how == Good) s.file(at, content);
        if (how == Wrong) s.file(at, std::string(content.size(), '!'));
        if (how == Down)
          s.route(at, [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("busy", "text/plain");
          });
      }
    };
    serve(mirror1, c.first);
    serve(mirror2, c.second);
    for (const auto& [p, content] : files) own.file("/client/files/" + p, content);
    // The first mirror URL ends in a slash and the second does not; both must join with a file
    // path to /files/<path>.
    own.file("/client/manifest.php", manifestText(files, {mirror1.url("/files/"), mirror2.url("/files")}));
    TestApp app;
    ASSERT_TRUE(pass(app)) << app.diagText();
    for (const auto& [p, content] : files) EXPECT_EQ(readFile(local(p)), content) << p;
    // The first two files fail a bad mirror; from then on it is passed over
    // (the transfers run at once, so the third may have asked it already).
    int m1 = 0, m2 = 0, mine = 0;
    for (const auto& [p, content] : files) {
      m1 += mirror1.hits("/files/" + p);
      m2 += mirror2.hits("/files/" + p);
      mine += own.hits("/client/files/" + p);
    }
    // A good first mirror takes all three requests, and neither the second mirror nor the own root
    // is asked.
    if (c.first == Good) {
      EXPECT_EQ(m1, 3);
      EXPECT_EQ(m2 + mine, 0);
    } else {
      EXPECT_GE(m1, 2);
      EXPECT_LE(m1, 3);
      if (c.second == Good) {
        EXPECT_EQ(m2, 3);
        EXPECT_EQ(mine, 0);
      } else {
        EXPECT_EQ(mine, 3);
      }
      // The diagnostic must name the failed mirror by the URL the manifest listed and say that it
      // is skipped for the rest of the pass.
      EXPECT_NE(app.diagText().find("Mirror failed: " + mirror1.url("/files/")), std::string::npos) << app.diagText();
      EXPECT_NE(app.diagText().find("not tried again in this pass"), std::string::npos) << app.diagText();
    }
  }
}

// The only mirror has no route for the file, and neither does the own root. The pass fails with an
// error naming the own root's path, and each root is asked exactly once.
TEST_F(FilesRoots, EveryRootFailingFailsTheFileWithTheOwnRootsError) {
  const std::map<std::string, std::string> files = {{"a.pak", "aaa"}};
  own.file("/client/manifest.php", manifestText(files, {m1.url("/files/")}));
  const Status st = pass(t);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("/client/files/a.pak"), std::string::npos) << st.error().text;
  EXPECT_EQ(m1.hits("/files/a.pak"), 1);
  EXPECT_EQ(own.hits("/client/files/a.pak"), 1);
}

TEST_F(FilesRoots, TheMirrorListIsSigned) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its manifests, which only the Linux build does";
#endif
  testing::ScopedSigningKey signer;
  const std::map<std::string, std::string> files = {{"a.pak", "aaa"}};
  nlohmann::json m = nlohmann::json::parse(manifestText(files, {m1.url("/files/")}));
  // Set before the dump so that the signed text includes it.
  m["signed_at"] = "2026-12-17T10:00:00Z";
  const std::string genuine = m.dump();
  // The signature covers the text listing m1. The served manifest then swaps in m2, so it no
  // longer matches the signature.
  own.file("/client/manifest.php.sig", signer.signatureFile(kSignedManifest, genuine));
  m["mirrors"] = {m2.url("/files/")};
  own.file("/client/manifest.php", m.dump());
  m2.file("/files/a.pak", "aaa");
  const Status st = pass(t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "manifest signature is not valid");
  // A manifest that fails verification is not used, so the substituted mirror is never asked for a
  // file.
  EXPECT_EQ(m2.hits("/files/a.pak"), 0);

  // With the signed text served, the second pass takes the file from m1 alone, and the own root is
  // not asked.
  own.file("/client/manifest.php", genuine);
  m1.file("/files/a.pak", "aaa");
  TestApp again;
  const Status second = pass(again);
  ASSERT_TRUE(second) << second.error().text << "\n" << again.diagText();
  EXPECT_EQ(m1.hits("/files/a.pak"), 1);
  EXPECT_EQ(own.hits("/client/files/a.pak"), 0);
}

// A manifest route that answers If-None-Match with 304 while the ETag holds.
struct Conditional {
  // Guards `asked`, since the server's handler may run on several threads.
  std::mutex mu;
  std::string body, etag = "\"v1\"";
  std::vector<std::string> asked;  // the If-None-Match of each request ("" when none)
  void install(FaultServer& s) {
    s.route("/client/manifest.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      const std::string inm = req.get_header_value("If-None-Match");
      asked.push_back(inm);
      res.set_header("ETag", etag);
      // On a matching If-None-Match the response is a 304 with no body, which leaves the client to
      // rely on its kept copy.
      if (inm == etag) {
        res.status = 304;
        return;
      }
      res.set_content(body, "application/json");
    });
  }
};

TEST_F(FilesRoots, AnUnchangedManifestCostsA304AndAMissingFileIsStillRestored) {
  const std::map<std::string, std::string> files = {{"a.pak", "aaa"}, {"b.pak", "bbb"}};
  for (const auto& [p, c] : files) own.file("/client/files/" + p, c);
  Conditional cond;
  cond.body = manifestText(files, {});
  cond.install(own);
  ASSERT_TRUE(pass(t)) << t.diagText();
  // After the first whole fetch, the manifest must be kept under the URL it came from.
  ASSERT_TRUE(readKeptManifest(own.url("/client/manifest.php")));

  std::filesystem::remove(local("b.pak"));
  TestApp second;
  ASSERT_TRUE(pass(second)) << second.diagText();
  // The second pass sends the kept ETag, and the 304 lets it work from the kept manifest. It still
  // notices that b.pak is missing, so b.pak is fetched again (2 hits) while a.pak, still in place,
  // is not (1 hit).
  EXPECT_EQ(cond.asked, (std::vector<std::string>{"", "\"v1\""}));
  EXPECT_EQ(readFile(local("b.pak")), "bbb");
  EXPECT_EQ(own.hits("/client/files/b.pak"), 2);
  EXPECT_EQ(own.hits("/client/files/a.pak"), 1);

  TestApp third;
  ASSERT_TRUE(pass(third)) << third.diagText();
  // With every file in place and the manifest unchanged, the third pass shows only "Up to date".
  EXPECT_EQ(third.shell.statuses(), std::vector<std::string>{"Up to date"});
  EXPECT_EQ(cond.asked.back(), "\"v1\"");
}

TEST_F(FilesRoots, ADamagedKeptCopyIsDroppedAndTheManifestFetchedWhole) {
  const std::map<std::string, std::string> files = {{"a.pak", "aaa"}};
  own.file("/client/files/a.pak", "aaa");
  Conditional cond;
  cond.body = manifestText(files, {});
  cond.install(own);
  ASSERT_TRUE(pass(t));
  const std::string keptBody = path::join({kept.path(), std::string(kKeptManifestName)});
  struct Damage {
    const char* name;
    std::string body;  // what the kept copy becomes
  };
  std::string changed = cond.body;
  // Replacing the leading '{' with '[' keeps the length but changes the content; the 10-byte
  // prefix is the other kind of damage.
  changed[0] = '[';
  const Damage damages[] = {{"cut short", cond.body.substr(0, 10)}, {"one byte changed", changed}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    writeFile(keptBody, d.body);
    std::filesystem::remove(local("a.pak"));
    TestApp again;
    ASSERT_TRUE(pass(again)) << again.diagText();
    // A damaged copy sends no If-None-Match, so the server returns the whole body. The pass
    // restores the file and writes the kept copy again.
    EXPECT_EQ(cond.asked.back(), "") << "no conditional request from a damaged copy";
    EXPECT_EQ(readFile(local("a.pak")), "aaa");
    EXPECT_EQ(readFile(keptBody), cond.body) << "kept again, whole";
  }
  // A kept copy that reads whole but does not verify against the server's
  // word (a 304 for a copy no longer accepted): dropped, fetched whole.
  cond.body = manifestText({{"a.pak", "aaa"}}, {});
  // The kept body becomes a manifest the pass does not accept, and the .json beside it gets that
  // body's hash. The copy therefore reads as whole but is refused only after the server's 304.
  writeFile(keptBody, "{\"files\": [{\"path\": \"../x\", \"size\": 1, \"sha256\": \"00\"}]}");
  const std::string meta = readFile(keptBody + ".json");
  auto j = nlohmann::json::parse(meta);
  j["sha256"] = sha256Hex(readFile(keptBody));
  writeFile(keptBody + ".json", j.dump());
  TestApp last;
  ASSERT_TRUE(pass(last)) << last.diagText();
  // The last two requests must be the conditional one that drew the 304, then an unconditional one
  // that refetches the manifest whole.
  const auto n = cond.asked.size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(cond.asked[n - 2], "\"v1\"");
  EXPECT_EQ(cond.asked[n - 1], "");
  EXPECT_EQ(readFile(keptBody), cond.body);
}

}  // namespace
}  // namespace tarnwick::updater
