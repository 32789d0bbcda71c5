#include <deque>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "updater/fetch.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater::detail {
namespace {

using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::TestApp;

// A response whose reads deliver exactly the pieces given, then the end (or an error).
class FakeResponse : public http::Response {
 public:
  int code = 200;
  std::optional<std::int64_t> declared;
  bool gz = false;
  std::deque<std::string> pieces;
  std::optional<std::string> errorAtEnd;

  int status() const override { return code; }
  std::optional<std::int64_t> contentLength() const override { return declared; }
  bool decompressed() const override { return gz; }
  std::string effectiveURL() const override { return "https://h/f"; }
  Result<std::size_t> read(std::span<char> buf) override {
    if (pieces.empty()) {
      if (errorAtEnd) return fail(*errorAtEnd);
      return std::size_t{0};
    }
    std::string& p = pieces.front();
    std::size_t n = std::min(p.size(), buf.size());
    std::copy_n(p.data(), n, buf.data());
    p.erase(0, n);
    if (p.empty()) pieces.pop_front();
    return n;
  }
};

struct Streamed {
  Result<Part> part;
  bool created;
};

Streamed stream(TestApp& t, FakeResponse& r, const std::string& target, std::int64_t expected, std::int64_t total,
                std::int64_t* running, const StreamOptions& opts = {}) {
  bool created = false;
  auto part = streamResponse(t.session, r, "https://h/f", target, expected, total, running, opts, &created);
  return {std::move(part), created};
}

TEST(StreamResponse, EachReadSendsTheFileAndTotalFractions) {
  TestApp t;
  TempDir dir;
  FakeResponse r;
  r.pieces = {std::string(25, 'a'), std::string(75, 'b')};
  std::int64_t running = 100;  // an earlier file of the same pass
  auto s = stream(t, r, dir / "f", 100, 200, &running);
  ASSERT_TRUE(s.part) << s.part.error().text;
  EXPECT_EQ(t.shell.values("update:fileProgress"), (std::vector<double>{0.25, 1.0}));
  EXPECT_EQ(t.shell.values("update:totalProgress"), (std::vector<double>{0.625, 1.0}));
  EXPECT_EQ(running, 200);
  EXPECT_EQ(s.part->bytes, 100);
  // Written but not yet in place: the target appears only at the commit.
  EXPECT_FALSE(exists(dir / "f"));
  EXPECT_EQ(readFile(dir / "f.part"), std::string(25, 'a') + std::string(75, 'b'));
  ASSERT_TRUE(commitPart(std::move(*s.part), realSleep));
  EXPECT_EQ(readFile(dir / "f").size(), 100u);
  EXPECT_FALSE(exists(dir / "f.part"));
}

TEST(StreamResponse, TheDeclaredLengthRule) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> declared;
    bool gz;
    std::int64_t expected;
    std::vector<double> fractions;
  };
  const Case cases[] = {
      {"declared length wins", 200, false, 100, {0.75}},
      {"declared 0 keeps the caller's", 0, false, 100, {1.5}},
      {"none keeps the caller's", std::nullopt, false, 100, {1.5}},
      {"decompressed keeps the caller's", 50, true, 100, {1.5}},
      {"no size at all sends nothing", std::nullopt, false, 0, {}},
      {"negative caller's size sends nothing", std::nullopt, false, -1, {}},
  };
  for (const auto& c : cases) {
    TestApp t;
    TempDir dir;
    FakeResponse r;
    r.declared = c.declared;
    r.gz = c.gz;
    r.pieces = {std::string(150, 'x')};
    auto s = stream(t, r, dir / "f", c.expected, 0, nullptr);
    ASSERT_TRUE(s.part) << c.name;
    EXPECT_EQ(t.shell.values("update:fileProgress"), c.fractions) << c.name;
    EXPECT_TRUE(t.shell.values("update:totalProgress").empty()) << c.name;
  }
}

TEST(StreamResponse, NoTotalFractionWithoutARunningTotal) {
  TestApp t;
  TempDir dir;
  FakeResponse r;
  r.pieces = {"abc"};
  auto s = stream(t, r, dir / "f", 3, 100, nullptr);
  ASSERT_TRUE(s.part);
  EXPECT_TRUE(t.shell.values("update:totalProgress").empty());
}

TEST(StreamResponse, AnEmptyBodySendsNothingAndGivesAnEmptyFile) {
  TestApp t;
  TempDir dir;
  testing::writeFile(dir / "f", "old");
  FakeResponse r;
  std::int64_t running = 0;
  auto s = stream(t, r, dir / "f", 10, 10, &running);
  ASSERT_TRUE(s.part);
  EXPECT_TRUE(t.shell.events().empty());
  ASSERT_TRUE(commitPart(std::move(*s.part), realSleep));
  EXPECT_EQ(readFile(dir / "f"), "");
}

TEST(StreamResponse, AStatusOtherThan200LeavesNothingNew) {
  TestApp t;
  TempDir dir;
  FakeResponse r;
  r.code = 404;
  auto s = stream(t, r, dir / "sub/f", 10, 0, nullptr);
  ASSERT_FALSE(s.part);
  EXPECT_EQ(s.part.error().text, "download https://h/f -> http 404");
  EXPECT_FALSE(s.created);
  EXPECT_FALSE(exists(dir / "sub"));
}

TEST(StreamResponse, AReadErrorLeavesTheBytesSoFarInTheTemporaryFile) {
  TestApp t;
  TempDir dir;
  testing::writeFile(dir / "f", "old");
  testing::writeFile(dir / "f.part", "leftover from an earlier pass, longer than the new bytes");
  FakeResponse r;
  r.pieces = {"abc", "de"};
  r.errorAtEnd = "connection reset";
  auto s = stream(t, r, dir / "f", 10, 0, nullptr);
  ASSERT_FALSE(s.part);
  EXPECT_EQ(s.part.error().text, "connection reset");
  EXPECT_TRUE(s.created);
  EXPECT_EQ(readFile(dir / "f.part"), "abcde");
  EXPECT_EQ(readFile(dir / "f"), "old");
  EXPECT_EQ(t.shell.values("update:fileProgress"), (std::vector<double>{0.3, 0.5}));
}

TEST(StreamResponse, ATemporaryFileThatCannotBeOpenedFailsAfterTheFolder) {
  TestApp t;
  TempDir dir;
  testing::writeFile(dir / "sub/f.part/blocker", "a folder where the temporary goes");
  FakeResponse r;
  r.pieces = {"abc"};
  auto s = stream(t, r, dir / "sub/f", 3, 0, nullptr);
  ASSERT_FALSE(s.part);
  EXPECT_FALSE(s.created);
  EXPECT_TRUE(t.shell.events().empty());
}

TEST(StreamResponse, AnAbandonedDownloadRemovesItsTemporaryFile) {
  TestApp t;
  TempDir dir;
  FakeResponse r;
  r.pieces = {"abc", "def"};
  int polls = 0;
  StreamOptions opts;
  opts.abandoned = [&] { return ++polls > 1; };
  auto s = stream(t, r, dir / "f", 6, 0, nullptr, opts);
  ASSERT_FALSE(s.part);
  EXPECT_FALSE(exists(dir / "f.part"));
  EXPECT_FALSE(exists(dir / "f"));
}

TEST(ChunkSink, WritesAndDigestsEachFileFromTheBytesGiven) {
  TestApp t;
  TempDir dir;
  ChunkSink sink(2);
  std::vector<std::string> bodies = {testing::pattern(200000, 1), "", testing::pattern(65536, 2)};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    FakeResponse r;
    for (std::size_t off = 0; off < bodies[i].size(); off += 10000) r.pieces.push_back(bodies[i].substr(off, 10000));
    StreamOptions opts;
    opts.sink = &sink;
    auto s = stream(t, r, dir / fmt::format("f{}", i), 0, 0, nullptr, opts);
    ASSERT_TRUE(s.part);
    auto outcome = s.part->outcome.get();
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.digest, testing::sha256Hex(bodies[i])) << i;
    EXPECT_EQ(s.part->bytes, static_cast<std::int64_t>(bodies[i].size()));
    ASSERT_TRUE(commitPart(std::move(*s.part), realSleep));
    EXPECT_EQ(readFile(dir / fmt::format("f{}", i)), bodies[i]);
  }
}

TEST(ChunkSink, AReadErrorWaitsForTheWritesBeforeClosing) {
  TestApp t;
  TempDir dir;
  ChunkSink sink(4);
  FakeResponse r;
  std::string body = testing::pattern(300000, 5);
  for (std::size_t off = 0; off < body.size(); off += 65536) r.pieces.push_back(body.substr(off, 65536));
  r.errorAtEnd = "connection reset";
  StreamOptions opts;
  opts.sink = &sink;
  auto s = stream(t, r, dir / "f", 0, 0, nullptr, opts);
  ASSERT_FALSE(s.part);
  EXPECT_EQ(s.part.error().text, "connection reset");
  EXPECT_EQ(readFile(dir / "f.part"), body);
}

TEST(ChunkSink, AFailedWriteIsReportedForItsFileOnly) {
  TempDir dir;
  ChunkSink sink(2);
  // /dev/full takes the open but refuses every write.
  auto file = fs::WriteFile::create("/dev/full");
  if (!file) GTEST_SKIP() << "no /dev/full";
  auto shared = std::make_shared<fs::WriteFile>(std::move(*file));
  sink.beginFile(shared);
  auto buf = sink.acquire();
  std::fill(buf.begin(), buf.end(), 'x');
  sink.give(buf, buf.size());
  auto outcome = sink.endFile().get();
  ASSERT_FALSE(outcome.written);
  EXPECT_TRUE(sink.failed());
  EXPECT_TRUE(outcome.digest.empty());
  // The next file starts clean.
  auto next = fs::WriteFile::create(dir / "next");
  ASSERT_TRUE(next);
  sink.beginFile(std::make_shared<fs::WriteFile>(std::move(*next)));
  EXPECT_FALSE(sink.failed());
  EXPECT_TRUE(sink.endFile().get().written);
}

Committer::Job job(TempDir& dir, const std::string& name, const std::string& content, const std::string& sha) {
  auto f = fs::WriteFile::create(dir / (name + ".part"));
  EXPECT_TRUE(f);
  EXPECT_TRUE(f->write(content));
  std::promise<ChunkSink::Outcome> p;
  p.set_value(ChunkSink::Outcome{{}, testing::sha256Hex(content)});
  return Committer::Job{Part{std::make_shared<fs::WriteFile>(std::move(*f)), dir / (name + ".part"), dir / name,
                             static_cast<std::int64_t>(content.size()), p.get_future().share()},
                        sha, "dir/" + name};
}

TEST(Committer, ReplacesAndVerifiesInOrder) {
  TempDir dir;
  Committer c(realSleep, 2);
  for (int i = 0; i < 5; ++i) {
    std::string content = fmt::format("file {}", i);
    c.submit(job(dir, fmt::format("f{}", i), content, testing::sha256Hex(content)));
  }
  ASSERT_TRUE(c.drain());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(readFile(dir / (fmt::format("f{}", i))), fmt::format("file {}", i));
    EXPECT_FALSE(exists(dir / (fmt::format("f{}", i) + ".part")));
  }
}

TEST(Committer, AMismatchKeepsTheFileReplacedAndDropsTheFilesFetchedAhead) {
  TempDir dir;
  testing::writeFile(dir / "b", "old b");
  testing::writeFile(dir / "c", "old c");
  Committer c(realSleep, 8);
  c.submit(job(dir, "a", "A", testing::sha256Hex("A")));
  c.submit(job(dir, "b", "B", testing::sha256Hex("not B")));
  c.submit(job(dir, "c", "C", testing::sha256Hex("C")));
  auto r = c.drain();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "checksum mismatch for dir/b");
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(readFile(dir / "a"), "A");
  EXPECT_EQ(readFile(dir / "b"), "B");  // replaced, and fetched again by the next pass
  EXPECT_EQ(readFile(dir / "c"), "old c");
  EXPECT_FALSE(exists(dir / "c.part"));
}

TEST(Committer, AReplaceThatKeepsFailingLeavesTheCompleteTemporaryFile) {
  TempDir dir;
  testing::writeFile(dir / "a/inside", "x");
  int waits = 0;
  Committer c([&](std::chrono::milliseconds) { ++waits; }, 4);
  c.submit(job(dir, "a", "new body", testing::sha256Hex("new body")));
  auto r = c.drain();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "failed to replace " + (dir / "a") + " after 10 attempts");
  EXPECT_EQ(waits, 10);
  EXPECT_EQ(readFile(dir / "a.part"), "new body");
}

}  // namespace
}  // namespace tarnwick::updater::detail
