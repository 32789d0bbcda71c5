#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/path.hpp"
#include "updater/download.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(Differs, ComparesLengthThenDigestWithoutLetterCase) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = abc;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    Probe probe;
    FileEntry entry;
    bool differs;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, {"a", 3, abc, ""}, true},  // cannot be examined
      {{4, std::nullopt}, {"a", 3, abc, ""}, true},            // length differs
      {{3, std::nullopt}, {"a", 3, abc, ""}, true},            // digest could not be computed
      {{3, abc}, {"a", 3, abc, ""}, false},
      {{3, abc}, {"a", 3, upper, ""}, false},
      {{3, abc}, {"a", 3, abc + " ", ""}, true},
      {{3, abc}, {"a", 3, "", ""}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(differs(c.entry, c.probe), c.differs) << c.entry.SHA256;
}

TEST(ProbeFiles, HashesOnlyWhereTheLengthMatches) {
  TempDir dir;
  writeFile(dir / "same", "abc");
  writeFile(dir / "longer", "abcd");
  auto probes = probeFiles({{dir / "same", 3}, {dir / "longer", 3}, {dir / "missing", 3}, {dir.path(), 3}});
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0].length, 3);
  EXPECT_EQ(probes[0].digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(probes[1].length, 4);
  EXPECT_FALSE(probes[1].digest);
  EXPECT_FALSE(probes[2].length);
  EXPECT_FALSE(probes[2].digest);
  EXPECT_FALSE(probes[3].digest);  // a folder has a length but no digest
}

// Files in folders that are missing, present, or a file instead of a folder,
// in any order: each keeps what is really on disk.
TEST(ProbeFiles, FilesOfMissingFoldersAreMissingAndOthersAreSeen) {
  TempDir dir;
  writeFile(dir / "here/a", "abc");
  writeFile(dir / "here/deep/b", "abcd");
  writeFile(dir / "plain", "x");
  std::vector<ProbeRequest> req = {
      {dir / "gone/a", 3},         {dir / "here/a", 3},    {dir / "gone/deeper/c", 1},
      {dir / "here/deep/b", 4}, {dir / "plain/z", 1},   {dir / "here/missing", 1},
      {dir / "gone/b", 1},         {dir / "here/deep/x", 1},
  };
  auto probes = probeFiles(req);
  ASSERT_EQ(probes.size(), req.size());
  const std::optional<std::int64_t> lengths[] = {std::nullopt, 3, std::nullopt, 4,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < req.size(); ++i) EXPECT_EQ(probes[i].length, lengths[i]) << req[i].localPath;
  EXPECT_EQ(probes[1].digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ProbeFiles, ManyFilesOnManyThreadsKeepTheirOrder) {
  TempDir dir;
  std::vector<ProbeRequest> req;
  std::vector<std::string> want;
  // Enough files and bytes that both the lengths and the digests go parallel.
  for (int i = 0; i < 5000; ++i) {
    std::string p = dir / (fmt::format("f{}", i));
    std::string content = i % 7 == 0 ? testing::pattern(64 * 1024 + i, i) : testing::pattern(i % 300, i);
    if (i % 11 != 0) writeFile(p, content);
    req.push_back({p, static_cast<std::int64_t>(content.size()) + (i % 13 == 0 ? 1 : 0)});
    want.push_back(testing::sha256Hex(content));
  }
  auto probes = probeFiles(req);
  ASSERT_EQ(probes.size(), req.size());
  for (int i = 0; i < 5000; ++i) {
    if (i % 11 == 0) {
      EXPECT_FALSE(probes[i].length) << i;
    } else if (i % 13 == 0) {
      EXPECT_FALSE(probes[i].digest) << i;
    } else {
      ASSERT_TRUE(probes[i].digest) << i;
      EXPECT_EQ(*probes[i].digest, want[i]) << i;
    }
  }
}

// Files handed over one by one while the threads already work (enough of
// them to start the threads), large ones among them taken first: each result
// still lands at the index add() gave, and a missing folder found by one
// thread spares the others its files.
TEST(Prober, EachResultKeepsTheIndexItWasAddedAt) {
  TempDir dir;
  Prober prober;
  std::vector<std::string> want;
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < 1500; ++i) {
    std::string content = i % 250 == 0 ? testing::pattern((1 << 20) + i, i) : testing::pattern(i % 500, i);
    std::string p;
    if (i % 3 == 0) {
      p = dir / fmt::format("gone{}/f{}", i % 4, i);  // folders that are never there
    } else {
      p = dir / fmt::format("here{}/f{}", i % 5, i);
      writeFile(p, content);
    }
    const auto size = static_cast<std::int64_t>(content.size()) + (i % 7 == 0 ? 1 : 0);
    ASSERT_EQ(prober.add({p, size}), static_cast<std::size_t>(i));
    want.push_back(testing::sha256Hex(content));
    sizes.push_back(size);
  }
  prober.finish();
  std::vector<Probe> probes;
  for (int i = 0; i < 1500; ++i) probes.push_back(prober.take(i));
  for (int i = 0; i < 1500; ++i) {
    EXPECT_EQ(prober.file(i).size, sizes[i]) << i;
    if (i % 3 == 0) {
      EXPECT_FALSE(probes[i].length) << i;
    } else if (i % 7 == 0) {
      EXPECT_EQ(probes[i].length, sizes[i] - 1) << i;
      EXPECT_FALSE(probes[i].digest) << i;
    } else {
      ASSERT_TRUE(probes[i].digest) << i;
      EXPECT_EQ(*probes[i].digest, want[i]) << i;
    }
  }
}

// Threads that digest files and join paths, then end, over and over, each
// also allocating and freeing (as the pass's threads do). What the digests
// and the joins keep for reuse must end with its owner: kept in MinGW's
// emulated thread-local storage, it was freed before its destructor ran at
// thread exit, which then freed whatever another thread had put there since:
// the Windows build crashed here (as the update pass's threads now and then).
TEST(ThreadExit, ThreadsThatDigestedFilesAndJoinedPathsEndCleanly) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  const std::string file = dir / "f";
  const std::string folder = dir / "a folder name long enough to live on the heap";
  for (int round = 0; round < 100; ++round) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        auto d = sha256File(file);
        EXPECT_TRUE(d && d->hex == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        std::vector<std::string> churn;
        for (int k = 0; k < 50; ++k) churn.emplace_back(200 + k, 'x');
        EXPECT_EQ(localPath(folder, "x/y.bin"), path::join({folder, "x", "y.bin"}));
      });
    }
  }
}

// A pass that fails while its manifest is still read drops its prober with
// files queued: that must neither wait for them nor leave a thread behind.
TEST(Prober, DroppedUnfinishedItLetsGoOfItsThreads) {
  TempDir dir;
  writeFile(dir / "f", testing::pattern(1 << 20));
  for (int round = 0; round < 20; ++round) {
    Prober prober;
    for (int i = 0; i < 2000; ++i) prober.add({dir / "f", 1 << 20});
  }
}

// A pause or a quit ends the examination: once `stopped` says so, no file
// is begun, on any of the prober's threads, and finish says it was cut short.
TEST(Prober, BeginsNoFileOnceStopped) {
  TempDir dir;
  writeFile(dir / "f", testing::pattern(1 << 20));
  struct Case {
    const char* name;
    int allowed;  // answers of `stopped` that let a file begin
    std::size_t files;
  };
  const Case cases[] = {
      {"stopped from the start", 0, 200}, {"stopped after five files", 5, 200}, {"never stopped", 1'000'000, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> asked{0};
    Prober prober([&] { return asked.fetch_add(1) >= c.allowed; });
    for (std::size_t i = 0; i < c.files; ++i) prober.add({dir / "f", 1 << 20});
    const bool whole = prober.finish();
    EXPECT_EQ(prober.size(), c.files);
    EXPECT_EQ(whole, static_cast<std::size_t>(c.allowed) >= c.files);
    EXPECT_EQ(prober.examined(), std::min<std::size_t>(static_cast<std::size_t>(c.allowed), c.files));
  }
}

}  // namespace
}  // namespace tarnwick::updater
