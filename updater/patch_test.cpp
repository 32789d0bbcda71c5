#include "updater/patch.hpp"

#include <cstring>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "platform/path.hpp"
#include "platform/signature.hpp"
#include "updater/fault_server.hpp"
#include "updater/plan.hpp"
#include "updater/signed.hpp"
#include "updater/test_support.hpp"
#ifdef _WIN32
#include "platform/windows/testing/wine.hpp"
#endif

namespace tarnwick::updater {
namespace {

using testing::exists;
using testing::FaultServer;
using testing::pattern;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;

constexpr const char* kRel = "data/archive.pak";
constexpr std::size_t kMax = chunks::kDefaultParams.max;

std::string indexOf(const std::string& content) {
  std::size_t at = 0;
  auto idx = chunks::indexStream([&](std::span<char> buf) -> Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), content.size() - at);
    std::memcpy(buf.data(), content.data() + at, n);
    at += n;
    return n;
  });
  return chunks::encode(*idx);
}

// The file as a server with byte ranges serves it ("bytes=A-B" and
// "bytes=A-"), counting what it sends, with the faults a test asks for.
struct Served {
  std::string body;
  bool honourRanges = true;                 // false: 200 and the whole body, as a server without ranges
  std::int64_t shiftRange = 0;              // answers a range this far off the one asked for
  bool corruptRanges = false;               // one byte of each ranged answer changed
  std::optional<std::size_t> cutNextAfter;  // the next answer drops the connection after this many bytes
  std::optional<std::size_t> cutRangesAfter;  // every ranged answer drops the connection after this many bytes
  int wholeStatus = 0;                        // non-zero: the status of every request without a range, no body
  std::vector<std::string> ranges;          // the Range header of each request, "" when none
  std::size_t sent = 0;
};

class Patch : public ::testing::Test {
 protected:
  // Before the server: its last answers may still use it while the server stops.
  std::shared_ptr<Served> served = std::make_shared<Served>();
  FaultServer srv;
  TempDir install;

  Patch() { settings::overrideServerBaseURL(srv.base()); }
  ~Patch() override { settings::overrideServerBaseURL(""); }

  std::string local(const std::string& rel = kRel) const { return path::join({install.path(), rel}); }
  std::string indexPath(const std::string& content) const { return "/client/chunks/" + sha256Hex(content) + ".chunks"; }

  // Serves `content` at `rel` with its index (or `index` in its place) and a
  // manifest that vouches for `vouched` (the index by default).
  std::string publish(const std::string& content, const std::optional<std::string>& index = std::nullopt,
                      const std::optional<std::string>& vouched = std::nullopt, const std::string& rel = kRel) {
    const std::string genuine = indexOf(content);
    srv.file(indexPath(content), index.value_or(genuine));
    const std::string v = vouched.value_or(genuine);
    {
      auto lock = srv.lock();
      served->body = content;
    }
    srv.route("/client/files/" + rel,
              [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    const nlohmann::json files = nlohmann::json::array({{{"path", rel},
                                                         {"size", content.size()},
                                                         {"sha256", sha256Hex(content)},
                                                         {"chunks", {{"size", v.size()}, {"sha256", sha256Hex(v)}}}}});
    std::string text = nlohmann::json{{"app", "tarnwick"}, {"version", "2"}, {"files", files}}.dump();
    srv.file("/client/manifest.php", text);
    return text;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    auto lock = srv.lock();
    Served& f = *served;
    const std::string range = req.get_header_value("Range");
    f.ranges.push_back(range);
    std::size_t from = 0, to = f.body.size();  // [from, to)
    if (range.empty() && f.wholeStatus != 0) {
      res.status = f.wholeStatus;
      return;
    }
    if (f.honourRanges && range.starts_with("bytes=")) {
      const auto dash = range.find('-');
      from = std::stoull(range.substr(6, dash - 6));
      if (dash + 1 < range.size()) to = std::min<std::size_t>(std::stoull(range.substr(dash + 1)) + 1, f.body.size());
      from += static_cast<std::size_t>(f.shiftRange);
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, to - 1, f.body.size()));
    } else {
      res.status = 200;
    }
    std::string content = f.body.substr(from, to - from);
    if (res.status == 206 && f.corruptRanges && !content.empty()) content[content.size() / 2] ^= 0x5a;
    auto cut = std::exchange(f.cutNextAfter, std::nullopt);
    if (res.status == 206 && f.cutRangesAfter) cut = f.cutRangesAfter;
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, content, cut](std::size_t offset, httplib::DataSink& sink) {
                                       const std::size_t end = cut ? std::min(*cut, content.size()) : content.size();
                                       if (offset < end) {
                                         const std::size_t n = std::min<std::size_t>(end - offset, 64 * 1024);
                                         {
                                           auto lock = srv.lock();
                                           served->sent += n;
                                         }
                                         return sink.write(content.data() + offset, n);
                                       }
                                       if (cut) return false;
                                       sink.done();
                                       return true;
                                     });
  }

  std::size_t sent() {
    auto lock = srv.lock();
    return served->sent;
  }
  std::vector<std::string> ranges() {
    auto lock = srv.lock();
    return served->ranges;
  }
  // Changes the served file's faults under the server's lock: an answer of
  // the case before may still be on its way.
  void fault(const std::function<void(Served&)>& edit) {
    auto lock = srv.lock();
    edit(*served);
  }
  void resetCounts() {
    auto lock = srv.lock();
    served->sent = 0;
    served->ranges.clear();
  }

  Status pass(TestApp& t) { return updateOnce(t.session, "/client/manifest.php", install.path(), t.pass); }
};

// What every successful pass shows the player: progress that never goes
// back and ends at 1, and a transfer line whose total is what it fetched.
void expectCounting(const TestApp& t, std::size_t fetched) {
  const auto totals = t.shell.values("update:totalProgress");
  ASSERT_FALSE(totals.empty());
  EXPECT_TRUE(std::ranges::is_sorted(totals));
  EXPECT_EQ(totals.back(), 1.0);
  const auto files = t.shell.values("update:fileProgress");
  EXPECT_TRUE(std::ranges::is_sorted(files));
  const auto transfer = t.shell.sent("update:transfer");
  ASSERT_FALSE(transfer.empty());
  EXPECT_EQ(transfer.back()["total"].get<std::size_t>(), fetched);
  EXPECT_EQ(transfer.back()["done"].get<std::size_t>(), fetched);
}

TEST_F(Patch, OnlyWhatChangedIsFetched) {
  const std::string old = pattern(6 << 20, 1);
  const std::string fresh = pattern(2 << 20, 2);
  const std::size_t mid = 3 << 20;
  struct Case {
    const char* name;
    std::string now;
    std::size_t changed;  // new bytes in `now`
    bool whole;           // nothing to reuse: fetched whole, without ranges
    std::string rel = kRel;
  };
  const Case cases[] = {
      {"overwrite", old.substr(0, mid) + fresh.substr(0, 65536) + old.substr(mid + 65536), 65536, false},
      {"insert",
       old.substr(0, 1 << 20) + fresh.substr(0, 4096) + old.substr(1 << 20, 2 << 20) + fresh.substr(8192, 4096) +
           old.substr(3 << 20),
       8192, false},
      {"delete", old.substr(0, mid) + old.substr(mid + 100000), 0, false},
      {"append", old + fresh.substr(0, 512 << 10), 512 << 10, false},
      // The first range starts at byte 0: "bytes=0-N", not a request for the whole file.
      {"prepend", fresh.substr(0, 777) + old, 777, false},
      {"truncate", old.substr(0, 5 << 20), 0, false},
      {"everything new", fresh + fresh + fresh, 6 << 20, true},
      // Chunks are looked for in the old copy at the same path only.
      {"nothing changed but the name", old, 6 << 20, true, "data/renamed.pak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    resetCounts();
    publish(c.now, std::nullopt, std::nullopt, c.rel);
    TestApp t;
    auto r = pass(t);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local(c.rel)), c.now);
    EXPECT_FALSE(exists(local(c.rel) + ".part"));
    const auto asked = ranges();
    if (c.whole) {
      EXPECT_EQ(asked, std::vector<std::string>{""});
      EXPECT_EQ(sent(), c.now.size());
      expectCounting(t, c.now.size());
      continue;
    }
    EXPECT_GE(sent(), c.changed);
    // The changes and at most the chunk on either side of each.
    EXPECT_LE(sent(), c.changed + 4 * kMax);
    for (const auto& a : asked) EXPECT_TRUE(a.starts_with("bytes=") && !a.ends_with("-")) << a;
    expectCounting(t, sent());
    EXPECT_NE(
        t.diagText().find(fmt::format("Patched: {}: {} fetched, {} reused", c.rel, sent(), c.now.size() - sent())),
        std::string::npos)
        << t.diagText();
  }
}

TEST_F(Patch, AnythingAmissFetchesTheFileWhole) {
  const std::string old = pattern(5 << 20, 3);
  const std::string now = old.substr(0, 2 << 20) + pattern(300000, 4) + old.substr(2 << 20);
  const std::string genuine = indexOf(now);
  std::string oversized = genuine + std::string(chunks::indexBudget(now.size()), '\0');
  std::string malformed = genuine;
  malformed[36] ^= 1;  // the first chunk's length
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* why;
  };
  const Case cases[] = {
      {"no index",
       [&] {
         publish(now);
         srv.file(indexPath(now), "");
         srv.route(indexPath(now), nullptr);
       },
       "index: http 404"},
      {"an index over the size budget", [&] { publish(now, oversized, oversized); }, "an index of"},
      {"a malformed index", [&] { publish(now, malformed, malformed); }, "index: chunk index"},
      {"an index the manifest does not vouch for", [&] { publish(now, malformed); },
       "index: not the one the manifest vouches for"},
      {"an index longer than vouched for", [&] { publish(now, genuine + "x"); }, "index: "},
      {"200 to a range",
       [&] {
         publish(now);
         fault([](Served& f) { f.honourRanges = false; });
       },
       "http 200 to a range request"},
      {"another range than asked",
       [&] {
         publish(now);
         fault([](Served& f) { f.shiftRange = 1; });
       },
       "another range"},
      {"a chunk failing its hash",
       [&] {
         publish(now);
         fault([](Served& f) { f.corruptRanges = true; });
       },
       "a fetched chunk failed its hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    fault([](Served& f) { f = Served{}; });
    c.setUp();
    TestApp t;
    auto r = pass(t);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local()), now);
    EXPECT_FALSE(exists(local() + ".part"));
    EXPECT_NE(t.diagText().find("the whole file"), std::string::npos) << t.diagText();
    EXPECT_NE(t.diagText().find(c.why), std::string::npos) << t.diagText();
    EXPECT_EQ(ranges().back(), "") << "the last request fetched it whole";
    const auto totals = t.shell.values("update:totalProgress");
    ASSERT_FALSE(totals.empty());
    EXPECT_TRUE(std::ranges::is_sorted(totals));
    EXPECT_EQ(totals.back(), 1.0);
    // Whatever the patch fetched before it gave way, and the whole file.
    const auto transfer = t.shell.sent("update:transfer");
    EXPECT_GE(transfer.back()["done"].get<std::size_t>(), now.size());
    EXPECT_EQ(transfer.back()["total"], transfer.back()["done"]);
  }
}

// An old copy cut in pieces on several threads finds every chunk one
// cutter alone finds, wherever the pieces begin: each piece's cutter starts
// off the publisher's cuts, and the one before it covers the difference.
TEST_F(Patch, AnOldCopyCutInPiecesFindsWhatOneCutterFinds) {
  const std::string old = pattern(9 << 20, 15);
  const std::string fresh = pattern(1 << 20, 16);
  struct Case {
    const char* name;
    std::string now;
  };
  const Case cases[] = {
      {"the same file", old},
      {"inserts", old.substr(0, 1 << 20) + fresh.substr(0, 5000) + old.substr(1 << 20, 4 << 20) +
                      fresh.substr(9000, 70000) + old.substr(5 << 20)},
      {"overwrite and append", old.substr(0, 3 << 20) + fresh.substr(0, 300000) + old.substr((3 << 20) + 300000) +
                                   fresh.substr(400000, 100000)},
  };
  writeFile(local(), old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encoded = indexOf(c.now);
    auto index = chunks::decode(encoded, c.now.size());
    ASSERT_TRUE(index);
    const ChunkPlaces alone = findChunks(local(), *index, std::int64_t{1} << 40);
    ASSERT_FALSE(alone.empty());
    for (const std::int64_t piece : {std::int64_t{300000}, std::int64_t{1} << 20, std::int64_t{3} << 20}) {
      SCOPED_TRACE(piece);
      const ChunkPlaces pieces = findChunks(local(), *index, piece);
      EXPECT_EQ(pieces, alone);
    }
  }
}

// The old copy changes after it was cut and before its chunks are copied:
// the patched file cannot verify, and the file comes whole.
TEST_F(Patch, AnOldCopyThatChangesWhileItIsReadGivesWayToTheWholeFile) {
  const std::string old = pattern(5 << 20, 5);
  const std::string now = old + pattern(100000, 6);
  publish(now);
  writeFile(local(), old);
  DownloadJob job;
  job.url = srv.url(std::string("/client/files/") + kRel);
  job.target = local();
  job.expectedSize = static_cast<std::int64_t>(now.size());
  job.maxBytes = job.expectedSize;
  job.expectedSha = sha256Hex(now);
  const std::string idx = indexOf(now);
  const Requester request = sharedRequester(Context::background());
  auto plan = planPatch(request, job, chunkIndexURL(srv.base(), job.expectedSha),
                        ChunkIndexRef{static_cast<std::int64_t>(idx.size()), sha256Hex(idx)});
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->reusedBytes + plan->fetchBytes, static_cast<std::int64_t>(now.size()));
  std::string changed = old;
  changed[1 << 20] ^= 1;
  writeFile(local(), changed);
  std::string why;
  auto got = runPatch(request, job, *plan, nullptr, [&](const std::string& w, std::int64_t) { why = w; });
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(why, "the patched file's digest differs");
  EXPECT_EQ(readFile(local()), now);
}

// A patch cut off half-way keeps its verified chunks; the next pass fetches
// only what is still missing.
TEST_F(Patch, APatchCutOffHalfWayTakesUpWhereItEnded) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineEndsCutChunkedBodies;
#endif
  const std::string old = pattern(8 << 20, 7);
  const std::string fresh = pattern(3 << 20, 8);
  const std::string now = old.substr(0, 2 << 20) + fresh + old.substr(2 << 20);
  writeFile(local(), old);
  publish(now);
  {
    auto lock = srv.lock();
    served->cutNextAfter = 1536 << 10;
    // The whole file the patch then turns to is not to be had either (a network that went down).
    served->wholeStatus = 503;
  }
  TestApp first;
  ASSERT_FALSE(pass(first));
  fault([](Served& f) { f.wholeStatus = 0; });
  EXPECT_EQ(readFile(local()), old) << "the old file stays until the new one is verified";
  ASSERT_TRUE(exists(local() + ".part"));
  const std::size_t firstSent = sent();
  const auto kept = std::filesystem::file_size(local() + ".part");
  EXPECT_GT(kept, 2u << 20);

  resetCounts();
  TestApp second;
  auto r = pass(second);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local()), now);
  // Both passes together: the new bytes, their neighbour chunks, and at most
  // the one chunk that was under way when the connection dropped.
  EXPECT_LE(firstSent + sent(), fresh.size() + 3 * kMax);
  EXPECT_LT(sent(), fresh.size() - (1 << 20));
  EXPECT_NE(second.diagText().find("kept from an earlier try"), std::string::npos);
  expectCounting(second, sent());
}

// What a patch killed half-way leaves (the new file's first bytes, the last
// chunk unfinished): the next pass keeps the whole chunks and fetches only
// the rest. On every system, with no connection to cut.
TEST_F(Patch, ThePartOfAKilledPatchIsKeptChunkByChunk) {
  const std::string old = pattern(8 << 20, 11);
  const std::string fresh = pattern(3 << 20, 12);
  const std::string now = old.substr(0, 2 << 20) + fresh + old.substr(2 << 20);
  writeFile(local(), old);
  const std::size_t cut = (2 << 20) + (1536 << 10) + 1000;
  writeFile(local() + ".part", now.substr(0, cut));
  publish(now);
  TestApp t;
  auto r = pass(t);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local()), now);
  EXPECT_NE(t.diagText().find("kept from an earlier try"), std::string::npos);
  // The rest of the new bytes, and at most the chunk the cut fell in and the one after them.
  const std::size_t freshAfterCut = (2 << 20) + fresh.size() - cut;
  EXPECT_LE(sent(), freshAfterCut + 3 * kMax);
  EXPECT_LT(sent(), fresh.size() - (1 << 20));
  expectCounting(t, sent());
}

// The disk must hold the whole new file beside the old one, however little
// of it comes from the network.
TEST_F(Patch, TheDiskCheckCountsTheWholeNewFile) {
  const std::string old = pattern(6 << 20, 13);
  const std::string now = old + pattern(4096, 14);
  writeFile(local(), old);
  publish(now);
  TestApp t;
  t.pass.freeSpace = [&](const std::string&) -> Result<std::int64_t> {
    return kDiskMargin + static_cast<std::int64_t>(now.size()) - 1;
  };
  auto r = pass(t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("not enough disk space")) << r.error().text;
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(readFile(local()), old);

  TestApp fits;
  fits.pass.freeSpace = [&](const std::string&) -> Result<std::int64_t> {
    return kDiskMargin + static_cast<std::int64_t>(now.size());
  };
  auto ok = pass(fits);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(readFile(local()), now);
  EXPECT_LT(sent(), now.size() / 2);
}

TEST_F(Patch, ASignedManifestVouchesForTheIndex) {
#ifdef _WIN32
  GTEST_SKIP() << "the test signs its manifests, which only the Linux build does";
#endif
  testing::ScopedSigningKey signer;
  const std::string old = pattern(5 << 20, 9);
  const std::string now = old + pattern(200000, 10);
  auto sign = [&](std::string text) {
    auto doc = nlohmann::json::parse(text);
    doc["signed_at"] = "2026-12-17T03:00:00Z";
    text = doc.dump();
    srv.file("/client/manifest.php", text);
    srv.file("/client/manifest.php.sig",
             signer.signatureFile(kSignedManifest, text));
  };
  struct Case {
    const char* name;
    bool changedIndex;
  };
  for (const Case c : {Case{"a changed index is refused", true}, Case{"the vouched index patches", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    fault([](Served& f) { f = Served{}; });
    std::string other = indexOf(now);
    other[other.size() - 1] ^= 1;  // the last chunk's hash
    sign(publish(now, c.changedIndex ? std::optional(other) : std::nullopt));
    TestApp t;
    auto r = pass(t);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local()), now);
    if (c.changedIndex) {
      EXPECT_NE(t.diagText().find("index: not the one the manifest vouches for"), std::string::npos);
      EXPECT_EQ(sent(), now.size());
    } else {
      EXPECT_LE(sent(), 200000 + 2 * kMax);
    }
  }
}

// A server or proxy that breaks every ranged request while whole downloads
// work: the patch gives way to the whole file in the same pass, so the
// update does not fail on every attempt.
TEST_F(Patch, RangesTheTransportFailsGiveWayToTheWholeFileInTheSamePass) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineEndsCutChunkedBodies;
#endif
  const std::string old = pattern(6 << 20, 17);
  const std::string now = old.substr(0, 2 << 20) + pattern(400000, 18) + old.substr(2 << 20);
  struct Case {
    const char* name;
    std::size_t cutAfter;  // body bytes of each ranged answer before the connection drops
  };
  const Case cases[] = {
      {"a ranged answer with its head only", 0},
      {"a ranged body cut short", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    fault([](Served& f) { f = Served{}; });
    publish(now);
    fault([&](Served& f) { f.cutRangesAfter = c.cutAfter; });
    TestApp t;
    auto r = pass(t);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local()), now);
    EXPECT_FALSE(exists(local() + ".part"));
    // The ranges once, then the whole file once.
    const auto asked = ranges();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_TRUE(asked.front().starts_with("bytes=")) << asked.front();
    EXPECT_EQ(std::ranges::count(asked, std::string()), 1);
    EXPECT_EQ(asked.back(), "");
    EXPECT_NE(t.diagText().find("the whole file"), std::string::npos) << t.diagText();
    const auto totals = t.shell.values("update:totalProgress");
    ASSERT_FALSE(totals.empty());
    EXPECT_TRUE(std::ranges::is_sorted(totals));
    EXPECT_EQ(totals.back(), 1.0);
  }
}

// The same through the patch's own requests: whichever way the ranged
// request fails, the file comes whole; when the whole request fails too (the
// pass paused, the network down) the verified chunks stay for the next pass.
TEST_F(Patch, ARangedRequestThatFailsFetchesTheWholeFileOrKeepsTheVerifiedChunks) {
  const std::string old = pattern(6 << 20, 19);
  const std::string now = old.substr(0, 3 << 20) + pattern(300000, 20) + old.substr(3 << 20);
  publish(now);
  DownloadJob job;
  job.url = srv.url(std::string("/client/files/") + kRel);
  job.target = local();
  job.expectedSize = static_cast<std::int64_t>(now.size());
  job.maxBytes = job.expectedSize;
  job.expectedSha = sha256Hex(now);
  const std::string idx = indexOf(now);
  const ChunkIndexRef ref{static_cast<std::int64_t>(idx.size()), sha256Hex(idx)};
  const Requester shared = sharedRequester(Context::background());
  struct Case {
    const char* name;
    bool wholeFails;  // the whole request fails as well
  };
  for (const Case c : {Case{"an empty reply to a range", false}, Case{"and to the whole file", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    resetCounts();
    auto plan = planPatch(shared, job, chunkIndexURL(srv.base(), job.expectedSha), ref);
    ASSERT_TRUE(plan) << plan.error().text;
    ASSERT_GT(plan->ranges, 0u);
    int wholeAsked = 0;
    const Requester request = [&](const std::string& url, const http::RequestOptions& opts)
        -> Result<std::unique_ptr<http::Response>> {
      if (opts.ranged()) return failf("Get {}: Empty reply from server", url);
      ++wholeAsked;
      if (c.wholeFails) return failf("Get {}: context canceled", url);
      return shared(url, opts);
    };
    std::string why;
    auto got = runPatch(request, job, *plan, nullptr, [&](const std::string& w, std::int64_t) { why = w; });
    EXPECT_EQ(wholeAsked, 1);
    EXPECT_NE(why.find("Empty reply from server"), std::string::npos) << why;
    if (!c.wholeFails) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(readFile(local()), now);
      EXPECT_FALSE(exists(local() + ".part"));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(readFile(local()), old);
    // The chunks copied before the first range: the next patch keeps them.
    ASSERT_TRUE(exists(local() + ".part"));
    const std::string kept = readFile(local() + ".part");
    EXPECT_GE(kept.size(), std::size_t{2} << 20);
    EXPECT_EQ(kept, now.substr(0, kept.size()));
  }
}

// An empty folder where the patch writes its temporary file gives way, as
// it does for a whole download; one with anything in it is named.
TEST_F(Patch, AFolderAtTheTemporaryNameGivesWayWhenEmpty) {
  const std::string old = pattern(5 << 20, 21);
  const std::string now = old + pattern(100000, 22);
  struct Case {
    const char* name;
    bool withFile;
  };
  for (const Case c : {Case{"an empty folder", false}, Case{"a folder with a file", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    writeFile(local(), old);
    std::filesystem::create_directories(local() + ".part");
    if (c.withFile) writeFile(local() + ".part/x", "x");
    fault([](Served& f) { f = Served{}; });
    publish(now);
    TestApp t;
    auto r = pass(t);
    if (c.withFile) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text.find("is a folder that is not empty"), std::string::npos) << r.error().text;
      EXPECT_EQ(readFile(local()), old);
      EXPECT_TRUE(exists(local() + ".part/x"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local()), now);
    EXPECT_LE(sent(), 100000 + 2 * kMax) << "patched, not fetched whole";
  }
}

// A pause while a chunk index is on its way ends the pass at once, not when
// the index arrives or its request gives up.
TEST_F(Patch, APauseEndsTheFetchOfAChunkIndex) {
  const std::string old = pattern(5 << 20, 23);
  const std::string now = old + pattern(100000, 24);
  writeFile(local(), old);
  publish(now);
  // Shared with the server's thread, which may still be in the answer when the test ends.
  struct Hold {
    CancelSource pause;
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
    std::string index;
  };
  auto hold = std::make_shared<Hold>();
  hold->index = indexOf(now);
  // Sends the head and a few bytes, pauses the pass, then nothing until the test is over.
  srv.route(indexPath(now), [hold](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(hold->index.size(), "application/octet-stream",
                             [hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 hold->pause.cancel();
                                 return sink.write(hold->index.data(), 10);
                               }
                               std::unique_lock lock(hold->mu);
                               hold->cv.wait_for(lock, std::chrono::seconds(20), [&] { return hold->over; });
                               return false;
                             });
  });
  TestApp t;
  t.pass.pause = hold->pause.context();
  auto r = pass(t);
  {
    std::lock_guard lock(hold->mu);
    hold->over = true;
  }
  hold->cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "paused");
  EXPECT_NE(t.diagText().find("context canceled"), std::string::npos) << t.diagText();
  EXPECT_EQ(readFile(local()), old);
  EXPECT_EQ(ranges(), std::vector<std::string>{}) << "nothing of the file was asked for";
}

TEST(ChunkIndexAddress, OnlyADigestNamesAnIndex) {
  const std::string sha(64, 'A');
  EXPECT_EQ(chunkIndexURL("https://s", sha), "https://s/client/chunks/" + std::string(64, 'a') + ".chunks");
  EXPECT_EQ(chunkIndexURL("https://s", sha.substr(1)), "");
  EXPECT_EQ(chunkIndexURL("https://s", "../" + sha.substr(3)), "");
}

TEST(ChunkIndexAddress, TheManifestFieldIsRead) {
  auto m = readManifest(
      R"({"files":[{"path":"a","size":5000000,"sha256":"s","chunks":{"size":300,"sha256":"d","later":1}},{"path":"b","size":1,"sha256":"t"}]})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Files[0].Chunks.Size, 300);
  EXPECT_EQ(m->Files[0].Chunks.SHA256, "d");
  EXPECT_TRUE(m->Files[1].Chunks.empty());
}

// Ranged requests go to the roots whole downloads use: the mirror first.
TEST_F(Patch, APatchGoesThroughTheMirror) {
  const std::string old = pattern(6 << 20, 1);
  const std::string now = old.substr(0, 3 << 20) + pattern(65536, 2) + old.substr((3 << 20) + 65536);
  writeFile(local(), old);
  FaultServer mirror;
  auto m = nlohmann::json::parse(publish(now));
  m["mirrors"] = {mirror.url("/files/")};
  srv.file("/client/manifest.php", m.dump());
  mirror.route(std::string("/files/") + kRel,
               [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  srv.file(std::string("/client/files/") + kRel, "the own root is not asked");
  TestApp t;
  auto r = pass(t);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(local()), now);
  EXPECT_EQ(srv.hits(std::string("/client/files/") + kRel), 0);
  const auto asked = ranges();
  ASSERT_FALSE(asked.empty());
  for (const auto& a : asked) EXPECT_TRUE(a.starts_with("bytes=")) << a;
  EXPECT_LE(sent(), 65536 + 4 * kMax);
}

}  // namespace
}  // namespace tarnwick::updater
