/*
 * Exercises the self-update check and swap against a fake world whose seams record every outside
 * call, so each test can compare the exact order of fetches, digests, downloads, renames and
 * removals. World::seams builds a Seams bound to one World. SelfUpdateTest clears the process-wide
 * swap and shutdown state before and after each test, because swappedLauncherPath and
 * waitForSwapToFinish keep state across calls. KeptDescriptionTest runs several Start objects
 * against one folder on a real scratch disk, modelling successive launcher starts that reuse the
 * kept description through conditional requests. The signed cases sign descriptions with a freshly
 * generated key and keep a scratch record of accepted documents.
 */
#include "selfupdate/selfupdate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "platform/signature.hpp"
#include "platform/testing/scratch.hpp"
#include "selfupdate/test_support.hpp"

namespace tarnwick::selfupdate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeShell;
using testing::LogRecorder;

// Two distinct 64-character lowercase hex digests. The fake disk stores a file's digest as its
// content, so the running and the published launcher are told apart by comparing strings.
const std::string kRunningDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPublishedDigest = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string kDir = "/opt/tarnwick";
const std::string kLauncher = kDir + "/launcher";
// The swap writes the download beside the launcher with a ".new" suffix and moves the running one
// to ".old". The expected call lists below are built from these paths.
const std::string kNew = kLauncher + ".new";
const std::string kOld = kLauncher + ".old";

// Builds a description body with the four fields the check reads. Size and sha256 can be given
// invalid values to test rejection.
std::string describe(std::string_view sha, long long size, std::string_view url) {
  return nlohmann::json{{"name", "launcher"}, {"size", size}, {"sha256", sha}, {"url", url}}.dump();
}

// What the fake server answers the description request with.
struct Reply {
  int status = 200;
  std::string body;
  std::string etag;  // sent as ETag; a request asking If-None-Match it gets a 304
};

// A fake disk where a file's content is its digest, with every call to the
// outside world written down in order.
struct World {
  // Starts with only the running launcher on disk; tests that count files rely on this single
  // entry.
  std::map<std::string, std::string> files{{kLauncher, kRunningDigest}};
  // Each seam appends a line here before it acts, so a test can assert both which outside effects
  // happened and their order.
  std::vector<std::string> calls;
  std::string baseURL = "https://game.example";
  // The reported executable path is a link. resolveLinks maps it to kLauncher unless resolveFails
  // is set, in which case the check keeps using this reported path.
  Result<std::string> exe = kDir + "/link-to-launcher";
  bool resolveFails = false;
  // The default answer is a published launcher that differs from the running one: 1234 bytes at a
  // path relative to the base URL. A check with nothing else changed therefore swaps.
  Result<Reply> answer = Reply{200, describe(kPublishedDigest, 1234, "/client/files/launcher")};
  // The answer to a request for a signature (an address ending in ".sig").
  Reply signatureReply{404, "not found"};
  updater::Trust trust;
  // Set by the tracked response's destructor to the bytes consumed. This shows whether the body
  // had been read when the check released the response.
  std::size_t bodyBytesRead = 0;
  // When true, the fetch seam throws instead of returning an error, to show that the task catches
  // exceptions from a seam.
  bool fetchThrows = false;
  // The options of every description request, in order; the 304s answered.
  std::vector<http::RequestOptions> asked;
  // Counts the requests answered 304 because their If-None-Match equalled the reply's ETag.
  int notModified = 0;
  std::optional<std::string> keptFolder;
  // What a download leaves at its target (a digest), or the error it fails with.
  Result<std::string> downloaded = kPublishedDigest;
  // The running total the check passed to download, or -1 when it passed none. The swap test
  // expects 0 for a single-file download.
  std::int64_t runningTotalSeen = -1;
  // Default-constructed, so makeExecutable succeeds unless a test stores a failure.
  Status makeExecutableResult;
  // Renames that fail, by source path: always, or the given number of times
  // (a file a virus scanner holds for a moment).
  std::map<std::string, Error> failingRenames;
  // Each failed attempt decrements the count; once it reaches zero, the rename goes ahead
  // normally.
  std::map<std::string, int> busyRenames;
  // Every wait requested through the sleep seam is recorded instead of slept, so retry counts show
  // up without delaying the test.
  std::vector<std::chrono::milliseconds> sleeps;
  // Called with the source of each rename before its outcome is decided. The shutdown race test
  // uses it to act between the two renames.
  std::function<void(const std::string& from)> onRename;

  // Each lambda captures this, so the World must outlive the returned Seams, and the test can see
  // its state changes afterwards.
  Seams seams() {
    Seams s;
    s.baseURL = baseURL;
    s.executablePath = [this] { return exe; };
    s.resolveLinks = [this](const std::string& p) -> Result<std::string> {
      // The error text carries the path, so a test can match it exactly.
      if (resolveFails) return fail("realpath " + p + ": Permission denied");
      // Any path resolves to kLauncher, whatever the argument.
      return kLauncher;
    };
    s.fetch = [this](const std::string& url, const http::RequestOptions& opts) -> Result<Answer> {
      calls.push_back("fetch " + url);
      // Thrown before any response exists.
      if (fetchThrows) throw std::runtime_error("boom");
      // A transport failure comes back as the seam's error, with no response.
      if (!answer) return fail(answer.error());
      // Reports how much of the body was read when the check lets go of it.
      class Tracked : public testing::FakeResponse {
       public:
        Tracked(const Reply& r, std::size_t& read) : FakeResponse(r.status, r.body), read_(read), etag_(r.etag) {}
        // Storing the consumed byte count on destruction reports how far the check had read when
        // it let go of the response.
        ~Tracked() override { read_ = consumed(); }
        std::string header(std::string_view name) const override { return name == "ETag" ? etag_ : ""; }

       private:
        std::size_t& read_;
        std::string etag_;
      };
      Answer a;
      // Signature requests are answered from signatureReply and are not added to asked, so asked
      // holds only description requests.
      if (url.ends_with(".sig")) {
        a.response = std::make_unique<testing::FakeResponse>(signatureReply.status, signatureReply.body);
        return a;
      }
      asked.push_back(opts);
      // Emulates a conditional GET: a matching validator gets an empty 304 that carries the same
      // ETag. An empty ETag never matches, so replies without one are always sent whole.
      if (!answer->etag.empty() && opts.ifNoneMatch == answer->etag) {
        ++notModified;
        a.response = std::make_unique<Tracked>(Reply{304, "", answer->etag}, bodyBytesRead);
      } else {
        a.response = std::make_unique<Tracked>(*answer, bodyBytesRead);
      }
      return a;
    };
    s.download = [this](const std::string& url, const std::string& target, std::int64_t expected,
                        std::int64_t total, std::int64_t* running) -> Result<std::string> {
      // The logged line holds the address, target, expected size and download total, in that
      // order. For a single download the tests expect the size and the total to be equal.
      calls.push_back(fmt::format("download {} {} {} {}", url, target, expected, total));
      runningTotalSeen = running ? *running : -1;
      if (!downloaded) return fail(downloaded.error());
      // A successful download writes its digest as the target's content, so the later digest check
      // and renames see it.
      files[target] = *downloaded;
      // Advances the shared total by the expected size, as a finished download would.
      if (running) *running += expected;
      return *downloaded;
    };
    s.digest = [this](const std::string& p) -> Result<std::string> {
      calls.push_back("digest " + p);
      auto it = files.find(p);
      // Reading a missing path fails with an open error; the own-digest case relies on this after
      // clearing the disk.
      if (it == files.end()) return fail("open " + p + ": No such file or directory");
      return it->second;
    };
    s.makeExecutable = [this](const std::string& p) {
      calls.push_back("makeExecutable " + p);
      return makeExecutableResult;
    };
    s.rename = [this](const std::string& from, const std::string& to) -> Status {
      calls.push_back("rename " + from + " " + to);
      if (onRename) onRename(from);
      // A permanent failure is checked before the busy count, so a path listed in both always
      // fails.
      if (auto f = failingRenames.find(from); f != failingRenames.end()) return fail(f->second);
      // A busy path fails with a sharing error and loses one from its count. With a count of 3,
      // the fourth attempt succeeds.
      if (auto b = busyRenames.find(from); b != busyRenames.end() && b->second > 0) {
        --b->second;
        return fail("rename " + from + " " + to + ": The process cannot access the file because it is being used by "
                    "another process.");
      }
      auto it = files.find(from);
      if (it == files.end()) return fail("rename " + from + ": No such file or directory");
      // Moves the content, overwriting any existing destination entry.
      files[to] = it->second;
      files.erase(it);
      return {};
    };
    s.remove = [this](const std::string& p) -> Status {
      calls.push_back("remove " + p);
      // The failure carries the standard no_such_file_or_directory code, so it can be matched by
      // code as well as by text.
      if (files.erase(p) == 0) return fail(Error("remove " + p, std::make_error_code(std::errc::no_such_file_or_directory)));
      return {};
    };
    s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    // Copied when seams() is called, so a later change to trust or keptFolder needs a fresh call
    // to seams().
    s.trust = trust;
    s.keptFolder = keptFolder;
    return s;
  }
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    // The swap path and the shutdown flag are process-wide, so they are cleared before each test
    // and again after it.
    resetForTesting();
  }
  ~SelfUpdateTest() override { resetForTesting(); }

  // Builds fresh seams from world on each call, so any fields the test changed are picked up.
  Result<bool> check() { return trySelfUpdate(Session::of(shell), world.seams()); }
  void runTask(const std::vector<std::string>& args, const Seams& seams) {
    // The quit callback goes to the fake shell, whose quit count the task tests check.
    selfUpdate(Session::of(shell), done, [this] { shell.quit(); }, args, seams);
  }

  FakeShell shell;
  Gate done;
  World world;
  LogRecorder log;
};

TEST(DownloadAddress, FullAddressesPassAndEverythingElseHangsBelowTheBase) {
  struct Case {
    std::string_view base, url, want;
  };
  const Case cases[] = {
      // paths, with or without the leading "/"
      {"https://game.example", "new/launcher.exe", "https://game.example/new/launcher.exe"},
      {"https://game.example", "/new/launcher.exe", "https://game.example/new/launcher.exe"},
      {"https://game.example//", "///new/launcher.exe", "https://game.example/new/launcher.exe"},
      // the scheme test is case-sensitive and looks at four letters only
      {"https://game.example", "HTTP://cdn.example/l.exe", "https://game.example/HTTP://cdn.example/l.exe"},
      {"https://game.example", "Https://cdn.example/l.exe", "https://game.example/Https://cdn.example/l.exe"},
      {"https://game.example", "https://cdn.example/l.exe", "https://cdn.example/l.exe"},
      {"https://game.example", "http://cdn.example/l.exe", "http://cdn.example/l.exe"},
      {"https://game.example", "httpfiles/l.exe", "httpfiles/l.exe"},
      {"https://game.example", "htt", "https://game.example/htt"},
      // what cannot stand in an address is encoded, the rest stays as given
      {"https://game.example", "https://cdn.example/Vellari Tarnwick.exe?v=2#x",
       "https://cdn.example/Vellari%20Tarnwick.exe?v=2#x"},
      {"https://game.example", "/files/zażółć 100%25.exe",
       "https://game.example/files/za%C5%BC%C3%B3%C5%82%C4%87%20100%25.exe"},
      {"https://game.example", "l.exe\r\n\t\x7f", "https://game.example/l.exe%0D%0A%09%7F"},
  };
  // Streaming the url names the failing case.
  for (const auto& c : cases) EXPECT_EQ(downloadAddress(c.base, c.url), c.want) << c.url;
}

TEST_F(SelfUpdateTest, TheFlagCountsOnlyAsAWholeArgumentInItsOwnCase) {
  struct Case {
    std::vector<std::string> args;
    bool skips;
  };
  // The flag skips the check only as an exact, case-sensitive argument at any position. A changed
  // case, a suffix, a trailing blank or a single dash leaves the check running.
  const Case cases[] = {
      {{"--self-updated"}, true},
      {{"--verbose", "x", "--self-updated"}, true},
      {{"--self-updated", "--self-updated"}, true},
      {{}, false},
      {{"--Self-Updated"}, false},
      {{"--SELF-UPDATED"}, false},
      {{"--self-updated=x"}, false},
      {{"--self-updated "}, false},
      {{"-self-updated"}, false},
  };
  for (const auto& c : cases) {
    World w;
    // Each case gets its own World whose fetch fails, so a case that does not skip makes exactly
    // one call and logs the failure.
    w.answer = fail("dial tcp: connection refused");
    Gate taskDone;
    // The recorder is shared across cases, so it is cleared for each one.
    log.clear();
    selfUpdate(Session::of(shell), taskDone, [this] { shell.quit(); }, c.args, w.seams());
    // The gate closes whether the check was skipped or failed.
    EXPECT_TRUE(taskDone.isClosed());
    if (c.skips) {
      EXPECT_THAT(w.calls, IsEmpty()) << ::testing::PrintToString(c.args);
      EXPECT_THAT(log.lines(), ElementsAre("Self-update: started by an update, skipping the check"));
    } else {
      EXPECT_THAT(w.calls, ElementsAre("fetch https://game.example/client/launcher.php"))
          << ::testing::PrintToString(c.args);
      EXPECT_THAT(log.lines(),
                  ElementsAre("Self-update failed, keeping this launcher: dial tcp: connection refused"));
    }
  }
}

TEST_F(SelfUpdateTest, AnswersThatFailTheirTestAreBadAnswers) {
  struct Case {
    std::string name;
    std::string body;
  };
  // Digests one character short and one character long test that the length must be exactly 64.
  const std::string d63 = kPublishedDigest.substr(0, 63);
  const std::string d65 = kPublishedDigest + "0";
  // Each body decodes but breaks a rule of the description: the digest length, a missing digest, a
  // size that is not positive or is null, an empty url, or a null document.
  const Case cases[] = {
      {"sha256 of 63", describe(d63, 10, "launcher")},
      {"sha256 of 65", describe(d65, 10, "launcher")},
      {"sha256 missing", R"({"size": 10, "url": "launcher"})"},
      {"size 0", describe(kPublishedDigest, 0, "launcher")},
      {"size negative", describe(kPublishedDigest, -5, "launcher")},
      {"size null", R"({"sha256": ")" + kPublishedDigest + R"(", "size": null, "url": "launcher"})"},
      {"url empty", describe(kPublishedDigest, 10, "")},
      {"body null", "null"},
  };
  for (const auto& c : cases) {
    World w;
    w.answer = Reply{200, c.body};
    auto r = trySelfUpdate(Session::of(shell), w.seams());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, "bad answer from /client/launcher.php") << c.name;
    // One call and one file show that a bad answer stops before the own digest, the download or
    // any change on disk.
    EXPECT_EQ(w.calls.size(), 1u) << c.name;  // the fetch, and nothing after it
    EXPECT_EQ(w.files.size(), 1u) << c.name;
  }
}

TEST_F(SelfUpdateTest, RequestFailuresComeBackAsTheyAre) {
  struct Case {
    std::string name;
    Result<Reply> answer;
    std::string want;
  };
  // Transport and status errors keep their text. A 200 body that does not decode fails with
  // whatever the JSON reader reports, which is compared below instead of being fixed in the table.
  const Case cases[] = {
      {"transport", fail("Timeout was reached"), "Timeout was reached"},
      {"status", Reply{404, ""}, "/client/launcher.php: http 404"},
      {"status 500", Reply{500, "{}"}, "/client/launcher.php: http 500"},
      {"size as text", Reply{200, R"({"size": "12"})"}, ""},
      {"empty body", Reply{200, ""}, ""},
  };
  for (const auto& c : cases) {
    World w;
    w.answer = c.answer;
    auto r = trySelfUpdate(Session::of(shell), w.seams());
    ASSERT_FALSE(r) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().text, c.want) << c.name;
    }
    if (c.answer && c.answer->status == 200) {
      testing::FakeResponse body(200, c.answer->body);
      // Decoding the same body directly, with the same 1 MiB limit, gives the expected error text,
      // so the check must pass the reader's error through unchanged.
      auto direct = jsonio::decodeFirst<launcherInfo>(body, 1 << 20);
      ASSERT_FALSE(direct);
      EXPECT_EQ(r.error().text, direct.error().text) << c.name;  // the reader's error, unchanged
    } else if (c.answer) {
      EXPECT_EQ(w.bodyBytesRead, 0u) << c.name;  // a failed status is not read
    }
    EXPECT_EQ(w.calls.size(), 1u) << c.name;
  }
}

TEST_F(SelfUpdateTest, TheBaseURLLosesItsTrailingSlashesBeforeTheDescriptionPath) {
  world.baseURL = "https://game.example///";
  // The fetch fails at once; only the requested address matters here.
  world.answer = fail("refused");
  (void)check();
  EXPECT_THAT(world.calls, ElementsAre("fetch https://game.example/client/launcher.php"));
}

TEST_F(SelfUpdateTest, AnUpperCaseDigestOfThisLauncherIsUpToDate) {
  std::string upper = kRunningDigest;
  // Uppercases the running digest, so the comparison with this launcher's own digest must ignore
  // case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  world.answer = Reply{200, describe(upper, 1234, "launcher")};
  auto r = check();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: launcher is up to date"));
  EXPECT_THAT(world.calls, ElementsAre("fetch https://game.example/client/launcher.php", "digest " + kLauncher));
  // Being up to date sends the page no status.
  EXPECT_THAT(shell.sent("update:status"), IsEmpty());
  EXPECT_EQ(swappedLauncherPath(), "");
}

TEST_F(SelfUpdateTest, ADigestThatIsNotHexDownloadsAndThenFailsTheCheck) {
  // Sixty-four 'z' characters have the right length but are not hex, so the description gets past
  // decoding and the mismatch shows only after the download.
  const std::string notHex(64, 'z');
  world.answer = Reply{200, describe(notHex, 99, "launcher")};
  // The download leaves content that matches neither digest.
  world.downloaded = std::string("something else");
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "downloaded launcher has a wrong checksum");
  EXPECT_EQ(world.files.count(kNew), 0u);
  EXPECT_EQ(world.files.at(kLauncher), kRunningDigest);
  // The relative url "launcher" hangs below the base URL, and the failed download's target is
  // removed.
  EXPECT_THAT(world.calls, ElementsAre("fetch https://game.example/client/launcher.php", "digest " + kLauncher,
                                       "download https://game.example/launcher " + kNew + " 99 99",
                                       "remove " + kNew));
  // The log shows the first twelve characters of each digest.
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: new launcher zzzzzzzzzzzz (this one 0123456789ab)"));
}

TEST_F(SelfUpdateTest, ASwapPutsTheNewLauncherInPlaceAndKeepsTheRunningOneAside) {
  // A full swap runs in this order: fetch, own digest, download to .new, makeExecutable, remove
  // any .old, move the running launcher to .old, then move .new into place.
  auto r = check();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(world.files.at(kLauncher), kPublishedDigest);
  EXPECT_EQ(world.files.at(kOld), kRunningDigest);
  EXPECT_EQ(world.files.count(kNew), 0u);
  EXPECT_EQ(swappedLauncherPath(), kLauncher);
  // Zero shows that the running total started fresh for this download.
  EXPECT_EQ(world.runningTotalSeen, 0);
  EXPECT_THAT(world.calls,
              ElementsAre("fetch https://game.example/client/launcher.php", "digest " + kLauncher,
                          "download https://game.example/client/files/launcher " + kNew + " 1234 1234",
                          "makeExecutable " + kNew, "remove " + kOld,
                          "rename " + kLauncher + " " + kOld, "rename " + kNew + " " + kLauncher));
  // The check itself sends only the downloading status; the restarting status comes from the task,
  // as the task test below shows.
  EXPECT_THAT(shell.sent("update:status"), ElementsAre("Downloading launcher"));
}

TEST_F(SelfUpdateTest, WhenTheLinkCannotBeResolvedTheReportedPathIsTheLauncher) {
  const std::string reported = kDir + "/link-to-launcher";
  // With link resolution failing, the reported path is the only launcher on disk, and the swap
  // works on it and its ".old" sibling.
  world.resolveFails = true;
  world.files = {{reported, kRunningDigest}};
  auto r = check();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(world.files.at(reported), kPublishedDigest);
  EXPECT_EQ(world.files.at(reported + ".old"), kRunningDigest);
  EXPECT_EQ(swappedLauncherPath(), reported);
}

TEST_F(SelfUpdateTest, AnOldCopyFromAnEarlierSwapIsRemovedBeforeTheMove) {
  // A ".old" left from before is removed so the running launcher can be moved onto that name.
  world.files[kOld] = "an even older launcher";
  auto r = check();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(world.files.at(kOld), kRunningDigest);
  EXPECT_EQ(world.files.at(kLauncher), kPublishedDigest);
}

TEST_F(SelfUpdateTest, FailuresBeforeTheSwapLeaveTheLauncherAlone) {
  struct Case {
    std::string name;
    std::function<void(World&)> arrange;
    std::string want;
    bool newPathRemoved;
  };
  // Each case fails at a different step before any rename: the executable path, the own digest,
  // the download, a wrong downloaded digest, or making the file executable. newPathRemoved says
  // whether a ".new" had been written and so must be removed.
  const Case cases[] = {
      {"no executable path", [](World& w) { w.exe = fail("readlink /proc/self/exe: No such file or directory"); },
       "readlink /proc/self/exe: No such file or directory", false},
      {"own digest", [](World& w) { w.files.clear(); }, "open " + kLauncher + ": No such file or directory", false},
      {"download", [](World& w) { w.downloaded = fail("download https://x -> http 404"); },
       "download https://x -> http 404", true},
      {"wrong download", [](World& w) { w.downloaded = kRunningDigest; }, "downloaded launcher has a wrong checksum",
       true},
      {"permission bits", [](World& w) { w.makeExecutableResult = fail("chmod x: Operation not permitted"); },
       "chmod x: Operation not permitted", true},
  };
  for (const auto& c : cases) {
    World w;
    // A copy of the fake disk taken before arranging, compared afterwards to show that nothing
    // changed on disk.
    auto original = w.files;
    c.arrange(w);
    auto r = trySelfUpdate(Session::of(shell), w.seams());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.want) << c.name;
    // The own-digest case clears the disk while arranging, so the comparison with the copy cannot
    // hold there.
    if (c.name != "own digest") {
      EXPECT_EQ(w.files, original) << c.name;
    }
    // The ".new" is removed only when a download was attempted; the two earliest failures stop
    // before it.
    bool removedNew = std::ranges::find(w.calls, "remove " + kNew) != w.calls.end();
    EXPECT_EQ(removedNew, c.newPathRemoved) << c.name;
    EXPECT_EQ(std::ranges::count_if(w.calls, [](const std::string& s) { return s.starts_with("rename"); }), 0)
        << c.name;
    EXPECT_EQ(swappedLauncherPath(), "") << c.name;
  }
}

TEST_F(SelfUpdateTest, ALauncherThatCannotBeMovedAsideKeepsItsPlace) {
  // The rename failure carries a permission-denied code, which the check must keep as the wrapped
  // error's code and cause.
  Error denied("rename " + kLauncher + " " + kOld + ": Permission denied",
               std::make_error_code(std::errc::permission_denied));
  world.failingRenames.emplace(kLauncher, denied);
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cannot move the running launcher aside (folder not writable?): " + denied.text);
  ASSERT_TRUE(r.error().cause);
  EXPECT_EQ(r.error().cause->text, denied.text);
  EXPECT_EQ(r.error().code, std::errc::permission_denied);
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kLauncher, kRunningDigest}}));
  EXPECT_EQ(swappedLauncherPath(), "");
  // Ten waits of the replace interval, one for each failed attempt, before the check gives up with
  // no file moved.
  EXPECT_EQ(world.sleeps, std::vector<std::chrono::milliseconds>(10, updater::kReplaceWait));
}

TEST_F(SelfUpdateTest, ANewLauncherThatCannotBeMovedInIsRolledBack) {
  // A permanent failure of the move in, which comes after the running launcher has been moved
  // aside.
  world.failingRenames.emplace(kNew, Error("rename " + kNew + ": Input/output error"));
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "rename " + kNew + ": Input/output error");
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kLauncher, kRunningDigest}}));
  // The calls must end with the move aside, ten attempts at the move in, the move back from .old
  // to the launcher path, and the removal of .new.
  std::vector<std::string> tail(10, "rename " + kNew + " " + kLauncher);
  tail.insert(tail.begin(), "rename " + kLauncher + " " + kOld);
  tail.insert(tail.end(), {"rename " + kOld + " " + kLauncher, "remove " + kNew});
  EXPECT_EQ(std::vector(world.calls.end() - static_cast<std::ptrdiff_t>(tail.size()), world.calls.end()), tail);
  // One wait for each failed attempt at the move in; the move back succeeded at once.
  EXPECT_EQ(world.sleeps.size(), 10u);
  EXPECT_EQ(swappedLauncherPath(), "");
}

// A virus scanner holds the just-written ".new", then the running launcher,
// each for a moment: the swap waits as a replace does and goes through.
TEST_F(SelfUpdateTest, ASwapWaitsForFilesHeldForAMoment) {
  world.busyRenames[kNew] = 3;
  // With 3 and 2 failed attempts, the swap needs 5 waits in all and still finishes.
  world.busyRenames[kLauncher] = 2;
  auto r = check();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kLauncher, kPublishedDigest}, {kOld, kRunningDigest}}));
  EXPECT_EQ(world.sleeps, std::vector<std::chrono::milliseconds>(5, updater::kReplaceWait));
  EXPECT_EQ(swappedLauncherPath(), kLauncher);
}

// The move back is what keeps a launcher at the launcher path: it waits too.
TEST_F(SelfUpdateTest, TheMoveBackWaitsForAHeldFile) {
  world.failingRenames.emplace(kNew, Error("rename " + kNew + ": Input/output error"));
  // The move back fails four times before it succeeds: the ten waits of the move in plus these
  // four make the fourteen counted below.
  world.busyRenames[kOld] = 4;
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kLauncher, kRunningDigest}}));
  EXPECT_EQ(world.sleeps.size(), 14u);
}

TEST_F(SelfUpdateTest, WhenTheMoveBackFailsTooTheRunningLauncherStaysAside) {
  world.failingRenames.emplace(kNew, Error("rename new: Input/output error"));
  // Both the move in and the move back fail for good. The error reported is the move-in failure,
  // and the running launcher is left at .old with nothing at the launcher path.
  world.failingRenames.emplace(kOld, Error("rename old: Input/output error"));
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "rename new: Input/output error");
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kOld, kRunningDigest}}));
}

TEST_F(SelfUpdateTest, ASwapDoesNotBeginOnceTheShutdownHasStarted) {
  // Starting the shutdown first marks it as begun, so the next check refuses to swap.
  waitForSwapToFinish();
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the launcher is closing");
  // The refusal comes before the disk is touched.
  EXPECT_EQ(world.files, (std::map<std::string, std::string>{{kLauncher, kRunningDigest}}));
  EXPECT_EQ(swappedLauncherPath(), "");
}

TEST_F(SelfUpdateTest, TheShutdownWaitsForASwapUnderWayAndThenSeesItsPath) {
  std::thread shutdown;
  std::atomic<bool> shutdownReturned{false};
  std::string pathSeenByShutdown = "not read";
  // The shutdown thread starts inside the first rename, while the swap is between its two renames.
  // returnedBetweenRenames records whether the shutdown had already returned when the second
  // rename began.
  bool returnedBetweenRenames = true;
  world.onRename = [&](const std::string& from) {
    if (from == kLauncher) {
      shutdown = std::thread([&] {
        waitForSwapToFinish();
        pathSeenByShutdown = swappedLauncherPath();
        shutdownReturned = true;
      });
      // Give the shutdown every chance to slip through if it could.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (from == kNew) {
      // Read at the second rename: false shows that the shutdown was still waiting for the swap.
      returnedBetweenRenames = shutdownReturned.load();
    }
  };
  auto r = check();
  // Joined before any assertion, so the thread never outlives the locals it captured.
  shutdown.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(returnedBetweenRenames);
  // Once released, the shutdown sees the path the swap set.
  EXPECT_EQ(pathSeenByShutdown, kLauncher);
  EXPECT_EQ(world.files.at(kLauncher), kPublishedDigest);
}

TEST_F(SelfUpdateTest, TheTaskClosesTheGateOnEveryWayOutAndLogsInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(World&)> arrange;
    std::vector<std::string> lines;
    std::vector<nlohmann::json> statuses;
    int quits;
  };
  // Each case runs the whole task in a fresh shell: skipped, up to date, failed before the
  // download, failed download, a throwing seam, and a full swap. Only the swap quits, and it quits
  // once.
  const Case cases[] = {
      {"skipped", {"--self-updated"}, [](World&) {},
       {"Self-update: started by an update, skipping the check"}, {}, 0},
      {"up to date", {}, [](World& w) { w.answer = Reply{200, describe(kRunningDigest, 5, "l")}; },
       {"Self-update: launcher is up to date"}, {}, 0},
      {"failed early", {}, [](World& w) { w.answer = Reply{503, ""}; },
       {"Self-update failed, keeping this launcher: /client/launcher.php: http 503"}, {}, 0},
      {"failed download", {}, [](World& w) { w.downloaded = fail("unexpected EOF"); },
       {"Self-update: new launcher fedcba987654 (this one 0123456789ab)",
        "Self-update failed, keeping this launcher: unexpected EOF"},
       {"Downloading launcher"}, 0},
      {"a seam throws", {}, [](World& w) { w.fetchThrows = true; },
       {"Self-update failed, keeping this launcher: boom"}, {}, 0},
      {"swapped", {}, [](World&) {},
       {"Self-update: new launcher fedcba987654 (this one 0123456789ab)",
        "Self-update: done, restarting " + kLauncher},
       {"Downloading launcher", "Restarting launcher"}, 1},
  };
  for (const auto& c : cases) {
    // Process-wide state is reset for each case, so no case sees another's swap.
    resetForTesting();
    World w;
    c.arrange(w);
    Gate taskDone;
    FakeShell sh;
    log.clear();
    selfUpdate(Session::of(sh), taskDone, [&sh] { sh.quit(); }, c.args, w.seams());
    EXPECT_TRUE(taskDone.isClosed()) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    EXPECT_EQ(sh.sent("update:status"), c.statuses) << c.name;
    EXPECT_EQ(sh.quits(), c.quits) << c.name;
  }
}

TEST_F(SelfUpdateTest, TheGateStaysOpenWhileTheCheckRuns) {
  // Starts true, so a fetch that never ran would also fail the assertion.
  std::atomic<bool> gateClosedDuringCheck{true};
  auto seams = world.seams();
  // Replaces only the fetch, recording whether the gate was already closed while the check was
  // under way.
  seams.fetch = [&](const std::string&, const http::RequestOptions&) -> Result<Answer> {
    gateClosedDuringCheck = done.isClosed();
    return fail("refused");
  };
  runTask({}, seams);
  EXPECT_FALSE(gateClosedDuringCheck.load());
  EXPECT_TRUE(done.isClosed());
}

TEST_F(SelfUpdateTest, ASignedDescriptionIsVerifiedBeforeItIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its descriptions, which only the Linux build does; the Windows verify is "
                  "checked against an openssl-made signature in platform_test";
#endif
  const std::string key = *signature::generatePrivateKey();
  tarnwick::testing::ScratchDir data;
  // A fresh key pair for each run: the trust holds its public key and a scratch record of accepted
  // signed documents.
  world.trust = updater::Trust{{*signature::publicKeyOf(key)}, std::nullopt, data / "signed-documents.json"};
  auto signedDescription = [](std::string_view url) {
    return nlohmann::json{{"name", "launcher"}, {"size", 1234}, {"sha256", kPublishedDigest}, {"url", url},
                          {"signed_at", "2026-12-17T03:00:00Z"}}
        .dump();
  };
  const std::string genuine = signedDescription("/client/files/launcher");
  // The genuine signature covers the description under the launcher document kind, so it does not
  // fit any other body.
  const std::string genuineSig =
      signature::signatureFileText(*signature::sign(key, updater::signedBytes(updater::kSignedLauncher, genuine)));
  const std::string fetches[] = {"fetch https://game.example/client/launcher.php",
                                 "fetch https://game.example/client/launcher.php.sig"};

  // Another download address under the genuine signature; no signature at all.
  struct Case {
    std::string body;
    int signatureStatus;
    std::string signatureBody;
    std::string error;
  } cases[] = {
      {signedDescription("https://elsewhere.example/launcher"), 200, genuineSig,
       "launcher description signature is not valid"},
      {genuine, 404, "not found",
       "launcher description signature is not valid: https://game.example/client/launcher.php.sig: http 404"},
  };
  // Each failing case must fetch the description and its signature and nothing else, leave the
  // launcher in place, and still close the gate.
  for (const auto& c : cases) {
    // The world and the log persist across cases, so calls and lines are cleared each time.
    world.calls.clear();
    log.clear();
    world.answer = Reply{200, c.body};
    world.signatureReply = Reply{c.signatureStatus, c.signatureBody};
    Gate taskDone;
    selfUpdate(Session::of(shell), taskDone, [this] { shell.quit(); }, {}, world.seams());
    EXPECT_THAT(world.calls, ElementsAre(fetches[0], fetches[1])) << c.error;
    EXPECT_THAT(log.lines(), ElementsAre("Self-update failed, keeping this launcher: " + c.error));
    EXPECT_EQ(world.files.at(kLauncher), kRunningDigest);
    EXPECT_TRUE(taskDone.isClosed());
  }

  world.calls.clear();
  // With the genuine body and signature, the check goes on to the own digest and the download.
  world.answer = Reply{200, genuine};
  world.signatureReply = {200, genuineSig};
  auto swapped = check();
  ASSERT_TRUE(swapped) << swapped.error().text;
  EXPECT_TRUE(*swapped);
  // The signature fetch is the second call, and the download is the fourth, after the own digest.
  EXPECT_EQ(world.calls.at(1), fetches[1]);
  EXPECT_EQ(world.calls.at(3), "download https://game.example/client/files/launcher " + kNew + " 1234 1234");
}

// The record of accepted times moves on only for a description read and
// accepted as one: a newer manifest (same key) served here, or a signed
// description that is no good, leaves it where it was.
TEST_F(SelfUpdateTest, OnlyAnAcceptedDescriptionMovesTheRecordOn) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its descriptions, which only the Linux build does; the Windows verify is "
                  "checked against an openssl-made signature in platform_test";
#endif
  const std::string key = *signature::generatePrivateKey();
  tarnwick::testing::ScratchDir data;
  world.trust = updater::Trust{{*signature::publicKeyOf(key)}, std::nullopt, data / "signed-documents.json"};
  // Signs text under a given document kind, so a manifest's signature can be served for a launcher
  // description.
  auto signedAs = [&](const updater::SignedDocument& kind, const std::string& text) {
    return signature::signatureFileText(*signature::sign(key, updater::signedBytes(kind, text)));
  };
  // A manifest signed under its own kind, with a later signing time, served in place of the
  // description.
  const std::string manifest =
      nlohmann::json{{"signed_at", "2030-01-01T00:00:00Z"}, {"files", nlohmann::json::array()}}.dump();
  // A launcher description with size 0 and a signature that is valid for it: it verifies but fails
  // the description's own rules.
  auto noSizeJson = nlohmann::json::parse(describe(kPublishedDigest, 0, "/l"));
  noSizeJson["signed_at"] = "2030-01-01T00:00:00Z";
  const std::string noSize = noSizeJson.dump();
  struct Case {
    const char* what;
    std::string body, signature, error;
  } cases[] = {
      {"a newer manifest with its own signature", manifest, signedAs(updater::kSignedManifest, manifest),
       "launcher description signature is not valid"},
      {"a signed description without a size", noSize, signedAs(updater::kSignedLauncher, noSize),
       "bad answer from /client/launcher.php"},
  };
  for (const auto& c : cases) {
    world.answer = Reply{200, c.body};
    world.signatureReply = Reply{200, c.signature};
    auto r = check();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    // Neither the launcher record nor the manifest record gains a time from a rejected answer.
    EXPECT_EQ(updater::acceptedSignedAt(world.trust.acceptedFile, "launcher"), std::nullopt) << c.what;
    EXPECT_EQ(updater::acceptedSignedAt(world.trust.acceptedFile, "manifest"), std::nullopt) << c.what;
  }

  // The genuine one, signed earlier than both, is still taken.
  auto genuine = nlohmann::json::parse(describe(kPublishedDigest, 1234, "/client/files/launcher"));
  // Signed earlier than the rejected answers; since those were never recorded, nothing newer
  // stands in its way.
  genuine["signed_at"] = "2026-12-17T03:00:00Z";
  const std::string dated = genuine.dump();
  world.answer = Reply{200, dated};
  world.signatureReply = Reply{200, signedAs(updater::kSignedLauncher, dated)};
  auto ok = check();
  ASSERT_TRUE(ok) << ok.error().text;
  // The accepted record now holds this description's signing time.
  EXPECT_EQ(jsonio::formatRFC3339(*updater::acceptedSignedAt(world.trust.acceptedFile, "launcher")),
            "2026-12-17T03:00:00Z");
}

TEST_F(SelfUpdateTest, APackagedLauncherTellsOfANewerOneButNeverDownloadsIt) {
  Seams s = world.seams();
  // The same seams with mayReplace false: the check still digests its own file to compare, then
  // stops.
  s.mayReplace = false;
  auto r = trySelfUpdate(Session::of(shell), s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_THAT(world.calls, ElementsAre("fetch https://game.example/client/launcher.php", "digest " + kLauncher));
  EXPECT_EQ(world.files.at(kLauncher), kRunningDigest);
  EXPECT_EQ(swappedLauncherPath(), "");
  // The player is told that a newer launcher exists, through the constant status text.
  EXPECT_THAT(shell.sent("update:status"), ElementsAre("Launcher update available"));
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: the server offers another launcher fedcba987654 (this one "
                                       "0123456789ab); the system's package manager updates this one"));
}

TEST_F(SelfUpdateTest, APackagedLauncherThatIsCurrentSaysNothingToThePlayer) {
  // The published digest equals the running one, so there is nothing to tell.
  world.answer = Reply{200, describe(kRunningDigest, 1234, "/client/files/launcher")};
  Seams s = world.seams();
  s.mayReplace = false;
  runTask({}, s);
  EXPECT_TRUE(done.isClosed());
  EXPECT_THAT(shell.sent("update:status"), ElementsAre());
  // The task first logs that self-update is off, then the usual up-to-date line.
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: off, the system's package manager updates this launcher",
                                       "Self-update: launcher is up to date"));
}

TEST_F(SelfUpdateTest, TheSwappedHookHearsOfASwapOnlyOnceItIsDone) {
  std::vector<std::string> heard;
  Seams s = world.seams();
  // Records the path and the content found there when the hook runs, showing the new launcher is
  // already in place.
  s.swapped = [&](const std::string& p) { heard.push_back(p + " " + world.files.at(p)); };
  ASSERT_TRUE(trySelfUpdate(Session::of(shell), s));
  EXPECT_THAT(heard, ElementsAre(kLauncher + " " + kPublishedDigest));

  // A swap rolled back is no new launcher.
  resetForTesting();
  heard.clear();
  // Restores a disk holding only the running launcher, since the first run swapped it.
  world.files = {{kLauncher, kRunningDigest}};
  world.failingRenames.emplace(kNew, Error("rename: Access is denied."));
  s = world.seams();
  s.swapped = [&](const std::string& p) { heard.push_back(p); };
  // A failed move in makes the check fail, and the hook stays silent.
  EXPECT_FALSE(trySelfUpdate(Session::of(shell), s));
  EXPECT_THAT(heard, ElementsAre());
}

}  // namespace
}  // namespace tarnwick::selfupdate

namespace tarnwick::selfupdate {
namespace {

// Lowercase hex SHA-256 of the bytes, used to make a kept record agree with rewritten bytes.
std::string sha256Hex(std::string_view bytes) {
  crypto::Sha256 sha;
  sha.update(bytes);
  return sha.finishHex();
}

// Reads a whole file from the real disk. A file that cannot be opened reads as empty.
std::string readFile(const std::string& p) {
  auto f = fs::ReadFile::open(p);
  if (!f) return "";
  std::string out;
  char buf[4096];
  // The loop stops at the first read that errs or returns zero bytes.
  for (auto n = f->read(buf); n && *n > 0; n = f->read(buf)) out.append(buf, *n);
  return out;
}

// One start of the launcher against a server answering `reply`, with the
// description kept in `folder`: a fresh fake disk each time, as after a restart.
struct Start {
  World world;
  Result<bool> result = false;
  Start(const std::string& folder, const Reply& reply, const updater::Trust& trust = {},
        const Reply& signatureReply = {404, "not found"}) {
    // Resets the process-wide swap state first, so each start behaves as a freshly started
    // process; only the kept folder on the real disk carries over.
    resetForTesting();
    world.keptFolder = folder;
    world.answer = reply;
    world.trust = trust;
    world.signatureReply = signatureReply;
    // A fresh shell for each start; its messages are not examined.
    FakeShell sh;
    result = trySelfUpdate(Session::of(sh), world.seams());
  }
  // What the check did outside, leaving out the signature's fetch.
  std::vector<std::string> effects() const {
    std::vector<std::string> out;
    // Signature fetches are left out, so starts that do and do not fetch the signature can be
    // compared.
    for (const auto& c : world.calls)
      if (!c.ends_with(".sig")) out.push_back(c);
    return out;
  }
};

class KeptDescriptionTest : public ::testing::Test {
 public:
  ~KeptDescriptionTest() override { resetForTesting(); }
  std::string kept(std::string_view suffix = "") const {
    // The path of the kept body or, with a suffix such as ".sig" or ".json", of a file beside it.
    return dir / (std::string(kKeptDescriptionName) + std::string(suffix));
  }
  // Rewrites the kept body and, when `consistent`, its recorded digest too: a
  // copy that reads whole but says something else.
  void rewriteKept(const std::string& body, bool consistent) const {
    ASSERT_TRUE(fs::writeFileAtomically(kept(), body));
    // Without the record update, the body no longer matches its recorded digest.
    if (!consistent) return;
    auto meta = nlohmann::json::parse(readFile(kept(".json")));
    // Recomputes the digest in the record, so the altered body reads whole.
    meta["sha256"] = sha256Hex(body);
    ASSERT_TRUE(fs::writeFileAtomically(kept(".json"), meta.dump()));
  }

  tarnwick::testing::ScratchDir dir;
  LogRecorder log;
};

// The second start on an unchanged description asks with its validator, is
// answered 304 and decides exactly as the first did with the whole body.
TEST_F(KeptDescriptionTest, AnUnchangedDescriptionCostsA304AndDecidesAsTheWholeOneDid) {
  struct Case {
    std::string name;
    Reply reply;
    bool swapped;
  } cases[] = {
      {"up to date", {200, describe(kRunningDigest, 1234, "/client/files/launcher"), "\"v1\""}, false},
      {"a newer launcher", {200, describe(kPublishedDigest, 1234, "/client/files/launcher"), "\"v2\""}, true},
  };
  // Each case uses its own folder. The first start fetches whole with no validator and keeps the
  // description with its ETag.
  for (const auto& c : cases) {
    tarnwick::testing::ScratchDir folder;
    Start first(folder.path(), c.reply);
    ASSERT_TRUE(first.result) << c.name << ": " << first.result.error().text;
    EXPECT_EQ(*first.result, c.swapped) << c.name;
    EXPECT_EQ(first.world.asked.at(0).ifNoneMatch, "") << c.name;

    // A second start in the same folder sends the kept ETag and gets a 304. Its outside calls,
    // swap included, must equal the first start's.
    Start second(folder.path(), c.reply);
    ASSERT_TRUE(second.result) << c.name << ": " << second.result.error().text;
    EXPECT_EQ(*second.result, c.swapped) << c.name;
    ASSERT_EQ(second.world.asked.size(), 1u) << c.name;
    EXPECT_EQ(second.world.asked[0].ifNoneMatch, c.reply.etag) << c.name;
    EXPECT_EQ(second.world.notModified, 1) << c.name;
    EXPECT_EQ(second.world.calls, first.world.calls) << c.name;
  }
}

// A kept copy that does not read whole is dropped before the request, which
// then asks for the whole description; one that reads but is not what the
// server vouched for is dropped after the 304 and the description fetched
// whole. Either way the start decides as with a fetched description.
TEST_F(KeptDescriptionTest, AKeptCopyThatDoesNotReadOrVerifyIsDroppedAndTheDescriptionFetchedWhole) {
  // A published launcher, so every start that reads the description swaps.
  const Reply reply{200, describe(kPublishedDigest, 1234, "/client/files/launcher"), "\"v1\""};
  struct Case {
    std::string name;
    std::function<void(const KeptDescriptionTest&)> damage;
    std::vector<std::string> ifNoneMatch;  // of each description request
  } cases[] = {
      {"bytes changed on disk", [](const KeptDescriptionTest& t) { t.rewriteKept(R"({"name":"x"})", false); }, {""}},
      {"its record unreadable",
       [](const KeptDescriptionTest& t) { ASSERT_TRUE(fs::writeFileAtomically(t.kept(".json"), "{not json")); }, {""}},
      {"the body gone", [](const KeptDescriptionTest& t) { ASSERT_TRUE(fs::remove(t.kept())); }, {""}},
      {"reads whole but is no description",
       [](const KeptDescriptionTest& t) { t.rewriteKept(R"({"name":"launcher","size":0})", true); },
       {"\"v1\"", ""}},
  };
  // Each case keeps a description, damages the kept files, then starts again. The first three
  // kinds of damage fail the kept copy's own check, so the request goes out without a validator.
  // The last passes that check and is rejected only after the 304, which causes a second,
  // unconditional request.
  for (const auto& c : cases) {
    Start first(dir.path(), reply);
    ASSERT_TRUE(first.result) << c.name;
    // The damage is done on the real disk between the two starts.
    c.damage(*this);
    Start second(dir.path(), reply);
    ASSERT_TRUE(second.result) << c.name << ": " << second.result.error().text;
    EXPECT_TRUE(*second.result) << c.name;
    std::vector<std::string> asked;
    for (const auto& o : second.world.asked) asked.push_back(o.ifNoneMatch);
    EXPECT_EQ(asked, c.ifNoneMatch) << c.name;
    // The second start still completes the swap.
    EXPECT_EQ(second.world.calls.back(), "rename " + kNew + " " + kLauncher) << c.name;
    // The whole description is kept again, and the next start costs a 304.
    EXPECT_EQ(readFile(kept()), reply.body) << c.name;
    Start third(dir.path(), reply);
    EXPECT_EQ(third.world.notModified, 1) << c.name;
    ASSERT_TRUE(third.result) << c.name;
  }
}

TEST_F(KeptDescriptionTest, AChangedDescriptionReplacesTheKeptCopy) {
  // v1 describes the running launcher and v2 a different one of another size, each with its own
  // ETag.
  const Reply v1{200, describe(kRunningDigest, 1234, "/client/files/launcher"), "\"v1\""};
  const Reply v2{200, describe(kPublishedDigest, 4321, "/client/files/launcher"), "\"v2\""};
  Start first(dir.path(), v1);
  ASSERT_TRUE(first.result);
  EXPECT_FALSE(*first.result);

  Start second(dir.path(), v2);
  ASSERT_TRUE(second.result) << second.result.error().text;
  EXPECT_TRUE(*second.result);
  // The second start asks with v1's ETag. v2's ETag differs, so the whole body comes back and
  // replaces the kept copy and its recorded ETag.
  EXPECT_EQ(second.world.asked.at(0).ifNoneMatch, "\"v1\"");
  EXPECT_EQ(second.world.notModified, 0);
  EXPECT_EQ(readFile(kept()), v2.body);
  EXPECT_EQ(nlohmann::json::parse(readFile(kept(".json"))).value("etag", ""), "\"v2\"");

  Start third(dir.path(), v2);
  EXPECT_EQ(third.world.asked.at(0).ifNoneMatch, "\"v2\"");
  EXPECT_EQ(third.world.notModified, 1);
  // The third start, answered 304, must act exactly as the second did.
  EXPECT_EQ(third.effects(), second.effects());
}

// A signed description's signature is kept with it and checked again on
// every use: a 304 costs no signature request, and a kept copy that no longer
// matches its signature is dropped and both are fetched whole.
TEST_F(KeptDescriptionTest, AKeptSignedDescriptionIsVerifiedAgainOnEveryUse) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its descriptions, which only the Linux build does";
#endif
  const std::string key = *signature::generatePrivateKey();
  tarnwick::testing::ScratchDir data;
  const updater::Trust trust{{*signature::publicKeyOf(key)}, std::nullopt, data / "signed-documents.json"};
  auto signedDescription = [](std::string_view url) {
    return nlohmann::json{{"name", "launcher"}, {"size", 1234}, {"sha256", kPublishedDigest}, {"url", url},
                          {"signed_at", "2026-12-17T03:00:00Z"}}
        .dump();
  };
  const std::string body = signedDescription("/client/files/launcher");
  // The ETag lets the second start be answered 304.
  const Reply reply{200, body, "\"s1\""};
  const Reply sig{200, signature::signatureFileText(
                           *signature::sign(key, updater::signedBytes(updater::kSignedLauncher, body)))};
  const std::string sigFetch = "fetch https://game.example/client/launcher.php.sig";

  Start first(dir.path(), reply, trust, sig);
  ASSERT_TRUE(first.result) << first.result.error().text;
  EXPECT_TRUE(*first.result);
  // The signature is kept beside the body.
  EXPECT_EQ(readFile(kept(".sig")), sig.body);

  Start second(dir.path(), reply, trust, sig);
  ASSERT_TRUE(second.result) << second.result.error().text;
  EXPECT_TRUE(*second.result);
  EXPECT_EQ(second.world.notModified, 1);
  // A 304 reuses the kept signature, so no signature is fetched.
  EXPECT_THAT(second.world.calls, ::testing::Not(::testing::Contains(sigFetch)));
  EXPECT_EQ(second.effects(), first.effects());

  // Another download address, its record made to match, under the kept signature.
  rewriteKept(signedDescription("https://elsewhere.example/launcher"), true);
  // The log is cleared so that the warning about the unusable copy comes from this start.
  log.clear();
  Start third(dir.path(), reply, trust, sig);
  ASSERT_TRUE(third.result) << third.result.error().text;
  EXPECT_TRUE(*third.result);
  // Two description requests: the conditional one answered 304, whose kept copy then fails its
  // signature, and an unconditional one.
  ASSERT_EQ(third.world.asked.size(), 2u);
  EXPECT_EQ(third.world.asked[0].ifNoneMatch, "\"s1\"");
  EXPECT_EQ(third.world.asked[1].ifNoneMatch, "");
  EXPECT_THAT(third.world.calls, ::testing::Contains(sigFetch));
  // The 304, then the whole description, then what the first start did.
  const auto effects = third.effects();
  // Leaving out the first effect, the fetch answered 304, gives the same calls as the first start.
  EXPECT_EQ(std::vector<std::string>(effects.begin() + 1, effects.end()), first.effects());
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("Kept launcher description not usable")));
  // The genuine body replaces the tampered kept copy.
  EXPECT_EQ(readFile(kept()), body);
}

}  // namespace
}  // namespace tarnwick::selfupdate
