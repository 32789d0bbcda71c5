// The download pipeline on scripted responses: what it writes, reports,
// verifies and leaves behind, without a network.

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <deque>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "updater/download.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::exists;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::writeFile;

// A response whose reads deliver exactly the pieces given, then the end (or an error).
class FakeResponse : public http::Response {
 public:
  // Status the fake reports; the tests use 200, 206, 404 and 416.
  int code = 200;
  // The Content-Length the fake declares; nullopt stands for no header at all.
  std::optional<std::int64_t> declared;
  // When set, the response says its body was decompressed, and the tests expect the declared
  // length to be ignored then.
  bool gz = false;
  std::map<std::string, std::string> headers;
  std::deque<std::string> pieces;
  std::optional<std::string> errorAtEnd;
  // Pieces without end: every read delivers a full buffer.
  bool endless = false;
  // Points at Script::reads, because runDownload takes ownership of the response and may destroy
  // it before the test counts.
  int* reads = nullptr;  // counts the reads, outliving the response

  int status() const override { return code; }
  std::optional<std::int64_t> contentLength() const override { return declared; }
  bool decompressed() const override { return gz; }
  std::string effectiveURL() const override { return "https://h/f"; }
  std::string header(std::string_view name) const override {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
  }
  // Each read hands over at most the rest of one piece, so the pieces fix where one read ends and
  // the next begins.
  Result<std::size_t> read(std::span<char> buf) override {
    if (reads) ++*reads;
    // An endless body fills whatever buffer it is given, so the size of a single read depends on
    // the caller's buffer.
    if (endless) {
      std::fill(buf.begin(), buf.end(), 'z');
      return buf.size();
    }
    // Once the pieces run out, it returns the scripted error if there is one, otherwise 0 bytes,
    // which marks the end of the body.
    if (pieces.empty()) {
      if (errorAtEnd) return fail(*errorAtEnd);
      return std::size_t{0};
    }
    // A piece longer than the buffer is cut: its head is returned now and the rest stays at the
    // front for the next read.
    std::string& p = pieces.front();
    std::size_t n = std::min(p.size(), buf.size());
    std::copy_n(p.data(), n, buf.data());
    p.erase(0, n);
    if (p.empty()) pieces.pop_front();
    return n;
  }
};

// Hands out the prepared responses in order and records each request.
struct Script {
  // Responses are handed out first in, first out, one per request; they are moved out to the
  // caller.
  std::deque<std::unique_ptr<FakeResponse>> answers;
  std::vector<http::RequestOptions> asked;
  int reads = 0;

  // Queues a fresh 200 response with no body and links it to the shared read counter; the
  // reference stays valid because the deque holds unique_ptrs.
  FakeResponse& answer() {
    answers.push_back(std::make_unique<FakeResponse>());
    answers.back()->reads = &reads;
    return *answers.back();
  }
  // Each request's options are recorded before the queue is checked, so a request with no answer
  // left still shows in `asked` and fails as a refused connection.
  Requester requester() {
    return [this](const std::string&, const http::RequestOptions& opts) -> Result<std::unique_ptr<http::Response>> {
      asked.push_back(opts);
      if (answers.empty()) return fail("Get \"https://h/f\": connection refused");
      std::unique_ptr<http::Response> r = std::move(answers.front());
      answers.pop_front();
      return r;
    };
  }
};

struct Outcome {
  Result<Downloaded> result;
  std::vector<Received> reports;
};

// The result starts as an empty Downloaded only so the Outcome can be built; it is overwritten by
// runDownload, and every progress report is kept in order.
Outcome run(Script& s, const DownloadJob& job, const SleepFn& sleep = realSleep) {
  Outcome r{Downloaded{}, {}};
  r.result = runDownload(
      s.requester(), job, [&](const Received& got) { r.reports.push_back(got); }, sleep);
  return r;
}

// An expected size of 0 is the "size unknown" case, for which the tests see no fractions.
DownloadJob jobFor(const std::string& target, std::int64_t expected = 0) {
  DownloadJob j;
  j.url = "https://h/f";
  j.target = target;
  j.expectedSize = expected;
  return j;
}

// Only reports with a positive expected size give a fraction, e.g. 25 received of 100 expected
// gives 0.25; others are skipped.
std::vector<double> fractions(const std::vector<Received>& reports) {
  std::vector<double> out;
  for (const auto& r : reports)
    if (r.expected > 0) out.push_back(static_cast<double>(r.received) / static_cast<double>(r.expected));
  return out;
}

// Two pieces give two reads and so two reports, 25/100 and 100/100, and the .part is gone once the
// file is in place.
TEST(RunDownload, EachReadReportsItsBytesAndTheDigestIsOfTheBytesWritten) {
  TempDir dir;
  Script s;
  s.answer().pieces = {std::string(25, 'a'), std::string(75, 'b')};
  auto r = run(s, jobFor(dir / "f", 100));
  ASSERT_TRUE(r.result) << r.result.error().text;
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].added, 25);
  EXPECT_EQ(r.reports[1].added, 75);
  EXPECT_EQ(fractions(r.reports), (std::vector<double>{0.25, 1.0}));
  const std::string body = std::string(25, 'a') + std::string(75, 'b');
  EXPECT_EQ(r.result->digest, sha256Hex(body));
  EXPECT_EQ(r.result->bytes, 100);
  EXPECT_EQ(readFile(dir / "f"), body);
  EXPECT_FALSE(exists(dir / "f.part"));
}

TEST(RunDownload, TheDeclaredLengthRule) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> declared;
    bool gz;
    std::int64_t expected;
    std::vector<double> fractions;
  };
  // One 150-byte piece against each rule: a declared 200 gives 150/200 = 0.75, while the caller's
  // 100 gives 150/100 = 1.5, since nothing caps the fraction at 1.
  const Case cases[] = {
      {"declared length wins", 200, false, 100, {0.75}},
      {"declared 0 keeps the caller's", 0, false, 100, {1.5}},
      {"none keeps the caller's", std::nullopt, false, 100, {1.5}},
      {"decompressed keeps the caller's", 50, true, 100, {1.5}},
      {"no size at all reports no fraction", std::nullopt, false, 0, {}},
      {"negative caller's size reports no fraction", std::nullopt, false, -1, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Script s;
    FakeResponse& a = s.answer();
    a.declared = c.declared;
    a.gz = c.gz;
    a.pieces = {std::string(150, 'x')};
    auto r = run(s, jobFor(dir / "f", c.expected));
    ASSERT_TRUE(r.result) << c.name;
    EXPECT_EQ(fractions(r.reports), c.fractions) << c.name;
  }
}

// The answer has no pieces, so the first read returns the end; the old "old" file is still
// replaced by an empty one.
TEST(RunDownload, AnEmptyBodyReportsNothingAndGivesAnEmptyFile) {
  TempDir dir;
  writeFile(dir / "f", "old");
  Script s;
  s.answer();
  auto r = run(s, jobFor(dir / "f", 10));
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(readFile(dir / "f"), "");
  EXPECT_EQ(r.result->digest, sha256Hex(""));
}

// The test expects that a 404 does not create the missing folder "sub".
TEST(RunDownload, AStatusOtherThan200LeavesNothingNew) {
  TempDir dir;
  Script s;
  s.answer().code = 404;
  auto r = run(s, jobFor(dir / "sub/f", 10));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text, "download https://h/f -> http 404");
  EXPECT_FALSE(exists(dir / "sub"));
}

// The leftover .part is longer than the new bytes, yet only "abcde" remains, so the earlier
// content must not survive; the fractions are 3/10 and 5/10.
TEST(RunDownload, AReadErrorLeavesTheBytesSoFarInTheTemporaryFile) {
  TempDir dir;
  writeFile(dir / "f", "old");
  writeFile(dir / "f.part", "leftover from an earlier pass, longer than the new bytes");
  Script s;
  FakeResponse& a = s.answer();
  a.pieces = {"abc", "de"};
  a.errorAtEnd = "connection reset";
  auto r = run(s, jobFor(dir / "f", 10));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text, "connection reset");
  EXPECT_EQ(readFile(dir / "f.part"), "abcde");
  EXPECT_EQ(readFile(dir / "f"), "old");
  EXPECT_EQ(fractions(r.reports), (std::vector<double>{0.3, 0.5}));
}

// A folder with a file in it sits where the temporary file would go, so opening it fails; the test
// expects no reports and the blocker left untouched.
TEST(RunDownload, ATemporaryFileThatCannotBeOpenedFailsAfterTheFolder) {
  TempDir dir;
  writeFile(dir / "sub/f.part/blocker", "a folder where the temporary goes");
  Script s;
  s.answer().pieces = {"abc"};
  auto r = run(s, jobFor(dir / "sub/f", 3));
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(readFile(dir / "sub/f.part/blocker"), "a folder where the temporary goes");
}

// The target is a non-empty folder, so every replace fails; the counting sleep shows ten waits,
// and the finished body stays in a.part.
TEST(RunDownload, AReplaceThatKeepsFailingLeavesTheCompleteTemporaryFile) {
  TempDir dir;
  writeFile(dir / "a/inside", "x");
  Script s;
  s.answer().pieces = {"new body"};
  int waits = 0;
  auto r = run(s, jobFor(dir / "a", 8), [&](std::chrono::milliseconds) { ++waits; });
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text, "failed to replace " + (dir / "a") + " after 10 attempts");
  EXPECT_EQ(waits, 10);
  EXPECT_EQ(readFile(dir / "a.part"), "new body");
}

// The digest is checked before the replace: wrong bytes never take the place
// of a good file, and nothing of them stays.
TEST(RunDownload, AWrongDigestKeepsTheOldFileAndRemovesTheTemporaryFile) {
  // "other bytes!" has the same 12 bytes as "served bytes", so only the digest differs, not the
  // size.
  TempDir dir;
  writeFile(dir / "f", "old");
  Script s;
  s.answer().pieces = {"served bytes"};
  DownloadJob job = jobFor(dir / "f", 12);
  job.expectedSha = sha256Hex("other bytes!");
  job.mismatchText = "checksum mismatch for f";
  auto r = run(s, job);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text, "checksum mismatch for f");
  EXPECT_EQ(readFile(dir / "f"), "old");
  EXPECT_FALSE(exists(dir / "f.part"));
}

// A body longer than the file can be is cut off at once, not written to its end.
TEST(RunDownload, ABodyLongerThanTheLimitStopsThereAndLeavesNothing) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> declared;
    bool gz;
    // An upper bound on reads, checked with EXPECT_LE.
    int maxReads;  // reads the fake answered before the download gave up
  };
  // 200 << 20 bytes is far above maxBytes, so the declared length alone refuses it; the other two
  // cases must notice during the first read of the endless body.
  const Case cases[] = {
      {"declared too long: refused before any byte", 200 << 20, false, 0},
      {"no length declared", std::nullopt, false, 1},
      {"a decompressed body that grows", 1000, true, 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "f", "old");
    Script s;
    FakeResponse& a = s.answer();
    a.declared = c.declared;
    a.gz = c.gz;
    a.endless = true;
    DownloadJob job = jobFor(dir / "f", 1000);
    job.maxBytes = 1000;
    auto r = run(s, job);
    ASSERT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.result.error().text, "download https://h/f -> more than the 1000 bytes expected") << c.name;
    EXPECT_LE(s.reads, c.maxReads) << c.name;
    EXPECT_EQ(readFile(dir / "f"), "old") << c.name;
    EXPECT_FALSE(exists(dir / "f.part")) << c.name;
  }
}

#ifndef _WIN32
// Makes writes past `bytes` fail (EFBIG) for this process while it lives.
struct ScopedFileSizeLimit {
  rlimit saved{};
  void (*savedHandler)(int);
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of killing the
  // test process.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit l = saved;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  // Restores the limit first and the signal handler second, the reverse of how they were changed.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);
  }
};

// A write that fails (a full disk) removes what it wrote: it only takes room.
TEST(RunDownload, AFailedWriteRemovesTheTemporaryFile) {
  TempDir dir;
  writeFile(dir / "f", "old");
  Script s;
  s.answer().pieces = {testing::pattern(200000)};
  // The limit lives only in the inner scope, so the file reads in the assertions below are not
  // bound by it.
  Outcome r{Downloaded{}, {}};
  {
    // 100,000 bytes against a 200,000-byte body makes the write fail half-way.
    ScopedFileSizeLimit limit(100000);
    r = run(s, jobFor(dir / "f", 200000));
  }
  ASSERT_FALSE(r.result);
  EXPECT_EQ(readFile(dir / "f"), "old");
  EXPECT_FALSE(exists(dir / "f.part"));
}
#else
TEST(RunDownload, AFailedWriteRemovesTheTemporaryFile) {
  GTEST_SKIP() << "a full disk is made with a per-process file size limit (RLIMIT_FSIZE), which Windows lacks";
}
#endif

// ---- resuming an interrupted transfer ----

// A file above the resume threshold, interrupted once half-way.
struct Interrupted {
  // 3 MiB body; `half` is the first 1.5 MiB, where the first attempt is cut off.
  TempDir dir;
  std::string body = testing::pattern(3 << 20, 7);
  std::string half = body.substr(0, body.size() / 2);
  DownloadJob job;

  // Runs the interrupted first attempt: a response with ETag "v1" delivers half and then resets.
  // The constructor checks that the .part holds exactly that half and that resumableBytes reports
  // its length.
  Interrupted() {
    job = jobFor(dir / "big", static_cast<std::int64_t>(body.size()));
    job.expectedSha = sha256Hex(body);
    job.resume = dir / "big.part.resume";
    job.maxBytes = static_cast<std::int64_t>(body.size());
    Script first;
    FakeResponse& a = first.answer();
    a.headers["ETag"] = "\"v1\"";
    a.pieces = {half};
    a.errorAtEnd = "connection reset";
    EXPECT_FALSE(run(first, job).result);
    EXPECT_EQ(readFile(dir / "big.part"), half);
    EXPECT_EQ(resumableBytes(job), static_cast<std::int64_t>(half.size()));
  }
};

// A 206 whose Content-Range begins at the kept length completes the file.
TEST(RunDownload, AMatchingValidatorContinuesWhereTheTransferStopped) {
  Interrupted in;
  Script s;
  FakeResponse& a = s.answer();
  a.code = 206;
  a.headers["Content-Range"] = fmt::format("bytes {}-{}/{}", in.half.size(), in.body.size() - 1, in.body.size());
  a.pieces = {in.body.substr(in.half.size())};
  auto r = run(s, in.job);
  ASSERT_TRUE(r.result) << r.result.error().text;
  EXPECT_TRUE(r.result->resumed);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].rangeFrom, static_cast<std::int64_t>(in.half.size()));
  // The If-Range header carries the ETag from the first attempt.
  EXPECT_EQ(s.asked[0].ifRange, "\"v1\"");
  // The first report already counts the 1.5 MiB kept from before, not only the bytes just read.
  EXPECT_EQ(r.reports.front().added, static_cast<std::int64_t>(in.half.size()));  // the kept bytes count
  EXPECT_EQ(readFile(in.dir / "big"), in.body);
  EXPECT_FALSE(exists(in.dir / "big.part"));
  EXPECT_FALSE(exists(in.dir / "big.part.resume"));
}

TEST(RunDownload, AResumeFallsBackToTheWholeFile) {
  struct Case {
    const char* name;
    std::function<void(Interrupted&, Script&)> serve;
    std::size_t requests;
  };
  // Each case ends with the whole body in place; `requests` is how many requests it takes.
  const Case cases[] = {
      {"the server ignores the range or the validator changed: 200 with the whole body",
       [](Interrupted& in, Script& s) { s.answer().pieces = {in.body}; }, 1},
      {"the server refuses the range (416), then sends the whole file",
       [](Interrupted& in, Script& s) {
         // The 416 answer and the whole-file answer are queued one after the other.
         s.answer().code = 416;
         s.answer().pieces = {in.body};
       },
       2},
      {"206 for a range that was not asked for",
       [](Interrupted& in, Script& s) {
         FakeResponse& a = s.answer();
         a.code = 206;
         a.headers["Content-Range"] = fmt::format("bytes 0-{}/{}", in.body.size() - 1, in.body.size());
         a.pieces = {in.body};
         s.answer().pieces = {in.body};
       },
       2},
      {"the kept bytes were damaged: the digest fails, the file is fetched whole",
       [](Interrupted& in, Script& s) {
         // One flipped bit in the kept bytes makes the joined file fail its digest, so a second,
         // whole request follows.
         std::string damaged = in.half;
         damaged[1000] ^= 1;
         writeFile(in.dir / "big.part", damaged);
         FakeResponse& a = s.answer();
         a.code = 206;
         a.headers["Content-Range"] = fmt::format("bytes {}-{}/{}", in.half.size(), in.body.size() - 1, in.body.size());
         a.pieces = {in.body.substr(in.half.size())};
         s.answer().pieces = {in.body};
       },
       2},
  };
  for (const auto& c : cases) {
    Interrupted in;
    Script s;
    c.serve(in, s);
    auto r = run(s, in.job);
    ASSERT_TRUE(r.result) << c.name << ": " << r.result.error().text;
    EXPECT_EQ(s.asked.size(), c.requests) << c.name;
    // In the one-request cases this compares the request with itself; in the two-request cases the
    // retry must ask from byte 0.
    EXPECT_EQ(s.asked.back().rangeFrom, c.requests == 1 ? s.asked[0].rangeFrom : 0) << c.name;
    EXPECT_EQ(readFile(in.dir / "big"), in.body) << c.name;
    EXPECT_FALSE(exists(in.dir / "big.part")) << c.name;
  }
}

TEST(RunDownload, NothingIsResumedWithoutAMatchingNote) {
  struct Case {
    const char* name;
    std::function<void(Interrupted&)> change;
  };
  const Case cases[] = {
      {"no note", [](Interrupted& in) { std::filesystem::remove(in.dir / "big.part.resume"); }},
      {"another address", [](Interrupted& in) { in.job.url = "https://h/elsewhere"; }},
      {"another digest", [](Interrupted& in) { in.job.expectedSha = sha256Hex("another file"); }},
      {"a note cut short",
       [](Interrupted& in) {
         // Cutting the last 3 bytes off the note must make it unusable.
         std::string note = readFile(in.dir / "big.part.resume");
         writeFile(in.dir / "big.part.resume", note.substr(0, note.size() - 3));
       }},
#ifndef _WIN32
      // Windows makes links only with a privilege or developer mode, and wine not at all.
      {"a link at the temporary path",
       [](Interrupted& in) {
         // The kept bytes move aside and a symlink to them takes the .part's place.
         std::filesystem::rename(in.dir / "big.part", in.dir / "kept");
         std::filesystem::create_symlink(in.dir / "kept", in.dir / "big.part");
       }},
#endif
  };
  // Each change spoils the resume note or the .part, so the single request must ask from byte 0.
  for (const auto& c : cases) {
    Interrupted in;
    c.change(in);
    Script s;
    s.answer().pieces = {in.body};
    auto r = run(s, in.job);
    ASSERT_EQ(s.asked.size(), 1u) << c.name;
    EXPECT_EQ(s.asked[0].rangeFrom, 0) << c.name;
    // With the expected digest changed, the served body cannot match it, so only the request is
    // checked in that case.
    if (std::string(c.name) != "another digest") {
      EXPECT_EQ(readFile(in.dir / "big"), in.body) << c.name;
    }
  }
}

// One byte below kResumeMin: after the interruption, no resume note is written and resumableBytes
// reports 0.
TEST(RunDownload, SmallFilesAreNeverResumed) {
  TempDir dir;
  const std::string body = testing::pattern(kResumeMin - 1);
  DownloadJob job = jobFor(dir / "small", static_cast<std::int64_t>(body.size()));
  job.expectedSha = sha256Hex(body);
  job.resume = dir / "small.part.resume";
  Script first;
  FakeResponse& a = first.answer();
  a.headers["ETag"] = "\"v1\"";
  a.pieces = {body.substr(0, 1000)};
  a.errorAtEnd = "connection reset";
  ASSERT_FALSE(run(first, job).result);
  EXPECT_FALSE(exists(dir / "small.part.resume"));
  EXPECT_EQ(resumableBytes(job), 0);
}

}  // namespace
}  // namespace tarnwick::updater
