/*
 * Tests the pure decisions of an update pass. planPass turns manifest entries into local and
 * temporary paths under the fixed folder "/inst", and refuses manifests that no pass could
 * complete. selectDownloads picks the entries that the probes show differ, and checkDiskSpace
 * weighs the bytes to fetch plus kDiskMargin against the free bytes. Each test builds a Manifest
 * from FileEntry lists with manifestOf. The indexes that planPass hands on refer to plan->files,
 * so probes and downloads follow the plan's order, not the manifest's.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/path.hpp"
#include "updater/plan.hpp"

namespace tarnwick::updater {
namespace {

// Two distinct digests: entries with kHash1 and kHash2 count as different contents, and two
// entries with the same one count as the same contents.
constexpr const char* kHash1 = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr const char* kHash2 = "2222222222222222222222222222222222222222222222222222222222222222";

Manifest manifestOf(std::vector<FileEntry> files) {
  Manifest m;
  m.Files = std::move(files);
  return m;
}

// Expected paths go through the same path::join, so the tests never spell out a separator.
std::string in(const std::string& rel) { return path::join({"/inst", rel}); }

// part and resume hold the final names that partPath() and resumePath() return, whether the plan
// kept the usual suffixes or chose longer ones.
struct Expected {
  std::size_t entry;
  std::string local, part, resume;
  std::optional<std::size_t> sameAs;
};

TEST(PlanPass, LocalFilesTemporaryNamesAndSharedFiles) {
  struct Case {
    const char* name;
    std::vector<FileEntry> files;
    std::vector<Expected> want;
  };
  // For "a listed file takes the temporary name first", entry 0 "b.part" gets b.part.part. Entry 1
  // "b" cannot take b.part, which is listed, nor b.part.part, which entry 0 already holds, so it
  // gets b.part.part.part.
  const Case cases[] = {
      // ordinary entries
      {"one file", {{"a.bin", 1, kHash1, ""}}, {{0, in("a.bin"), in("a.bin.part"), in("a.bin.part.resume"), {}}}},
      {"both separators, cleaned",
       {{"data\\x/./y.pak", 1, kHash1, ""}},
       {{0, in("data/x/y.pak"), in("data/x/y.pak.part"), in("data/x/y.pak.part.resume"), {}}}},
      // entries left alone
      {"dot files are not planned",
       {{".cfg", 1, "", ""}, {"d/.x", 1, "", ""}, {"b", 1, kHash1, ""}},
       {{2, in("b"), in("b.part"), in("b.part.resume"), {}}}},
      // names that would collide
      {"a listed file takes the temporary name first",
       {{"b.part", 1, kHash1, ""}, {"b", 1, kHash2, ""}},
       {{0, in("b.part"), in("b.part.part"), in("b.part.part.resume"), {}},
        {1, in("b"), in("b.part.part.part"), in("b.part.part.part.resume"), {}}}},
      {"a listed resume note's name",
       {{"c", 1, kHash1, ""}, {"c.part.resume", 1, kHash2, ""}},
       {{0, in("c"), in("c.part"), in("c.part.resume.resume"), {}},
        {1, in("c.part.resume"), in("c.part.resume.part"), in("c.part.resume.part.resume"), {}}}},
      {"a temporary name that is a listed folder takes a longer one",
       {{"x", 1, kHash1, ""}, {"x.part/y", 1, kHash2, ""}, {"z", 1, kHash1, ""}, {"z.part.resume/w", 1, kHash2, ""}},
       {{0, in("x"), in("x.part.part"), in("x.part.part.resume"), {}},
        {1, in("x.part/y"), in("x.part/y.part"), in("x.part/y.part.resume"), {}},
        {2, in("z"), in("z.part"), in("z.part.resume.resume"), {}},
        {3, in("z.part.resume/w"), in("z.part.resume/w.part"), in("z.part.resume/w.part.resume"), {}}}},
      // one file named twice
      {"the same file twice, same content: one is the other's",
       {{"d.bin", 3, kHash1, ""},
        {"./d.bin", 3, "1111111111111111111111111111111111111111111111111111111111111111", ""}},
       {{0, in("d.bin"), in("d.bin.part"), in("d.bin.part.resume"), {}}, {1, in("d.bin"), "", "", 0}}},
  };
  // A sameAs entry expects empty part and resume names, because its paths are never checked.
  for (const auto& c : cases) {
    auto plan = planPass(manifestOf(c.files), "/inst");
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().text;
    ASSERT_EQ(plan->files.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const PlannedFile& f = plan->files[i];
      const Expected& w = c.want[i];
      EXPECT_EQ(f.entry, w.entry) << c.name << " #" << i;
      EXPECT_EQ(f.local, w.local) << c.name << " #" << i;
      EXPECT_EQ(f.sameAs, w.sameAs) << c.name << " #" << i;
      if (f.sameAs) continue;  // never fetched: no temporary names
      EXPECT_EQ(f.partPath(), w.part) << c.name << " #" << i;
      EXPECT_EQ(f.resumePath(), w.resume) << c.name << " #" << i;
    }
  }
}

// Each refusal must carry both its exact text and the code manifestRefused(), which tells the
// retry driver to stop. The unsafe check covers the whole manifest before clashes, and the size
// case names huge1, the first oversized entry, not huge2.
TEST(PlanPass, RefusesWhatNoPassCouldEverComplete) {
  struct Case {
    const char* name;
    std::vector<FileEntry> files;
    const char* error;
  };
  const Case cases[] = {
      {"unsafe anywhere, even last",
       {{"a", 1, kHash1, ""}, {"../x.dll", 1, kHash1, ""}},
       "unsafe manifest path: ../x.dll"},
      {"the first unsafe entry is named", {{"C:/x", 1, "", ""}, {"/y", 1, "", ""}}, "unsafe manifest path: C:/x"},
      {"one file, two sizes",
       {{"d.bin", 3, kHash1, ""}, {"./d.bin", 4, kHash1, ""}},
       "manifest entries d.bin and ./d.bin name one file with different contents"},
      {"one file, two digests",
       {{"a/b", 3, kHash1, ""}, {"a\\b", 3, kHash2, ""}},
       "manifest entries a/b and a\\b name one file with different contents"},
      {"unsafe wins over a clash before it",
       {{"d", 3, kHash1, ""}, {"d", 4, kHash1, ""}, {"..", 1, "", ""}},
       "unsafe manifest path: .."},
      // a file where another entry needs a folder
      {"a file and a file inside it",
       {{"a", 1, kHash1, ""}, {"a/b", 1, kHash1, ""}},
       "manifest entries a and a/b clash: a is a file and a folder"},
      {"the folder first, deeper, other separator",
       {{"data\\x\\y.pak", 1, kHash1, ""}, {"z", 1, kHash1, ""}, {"data/x", 1, kHash1, ""}},
       "manifest entries data/x and data\\x\\y.pak clash: data/x is a file and a folder"},
      {"a skipped file is still a file",
       {{".cfg/a", 1, kHash1, ""}, {".cfg", 1, kHash1, ""}},
       "manifest entries .cfg and .cfg/a clash: .cfg is a file and a folder"},
#ifdef _WIN32
      {"letter case folded",
       {{"Data", 1, kHash1, ""}, {"data/b", 1, kHash1, ""}},
       "manifest entries Data and data/b clash: Data is a file and a folder"},
#endif
      // sizes
      {"an entry larger than any disk",
       {{"a", 1, kHash1, ""},
        {"huge1", std::int64_t{1} << 62, kHash1, ""},
        {"huge2", std::int64_t{1} << 62, kHash2, ""}},
       "manifest entry huge1 is larger than any disk: 4611686018427387904 bytes"},
      {"just above the bound",
       {{"big", kMaxEntrySize + 1, kHash1, ""}},
       "manifest entry big is larger than any disk: 9007199254740993 bytes"},
  };
  // No partial plan is inspected: a refusal must produce no plan at all.
  for (const auto& c : cases) {
    auto plan = planPass(manifestOf(c.files), "/inst");
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().text, c.error) << c.name;
    EXPECT_EQ(plan.error().code, manifestRefused()) << c.name;
  }
}

// "a" only shares a prefix with "ab/c" and "a.d/e", so no clash. "big" is exactly kMaxEntrySize,
// which shows that the bound itself is allowed. "B" and "b/c" are two distinct names only where
// letter case is not folded.
TEST(PlanPass, FoldersAndFilesThatOnlyLookAlikeAreNoClash) {
  const std::vector<FileEntry> files = {
      {"a", 1, kHash1, ""}, {"ab/c", 1, kHash1, ""}, {"a.d/e", 1, kHash1, ""}, {"big", kMaxEntrySize, kHash1, ""},
#ifndef _WIN32
      {"B", 1, kHash1, ""}, {"b/c", 1, kHash1, ""},  // two names on Linux
#endif
  };
  auto plan = planPass(manifestOf(files), "/inst");
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->files.size(), files.size());
}

// The probes line up with the six planned files, because ".skip" is not planned. Entry 0 is kept
// since digests match apart from letter case. Entry 1 has no file on disk, entry 2 has length 31
// against 30, entry 3 has no readable digest, and entry 4 has a different digest. Probe 5 is empty
// and ignored, because entry 5 is sameAs 1.
TEST(SelectDownloads, WhatDiffersInManifestOrderWithItsManifestSizes) {
  const std::string upper = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string lower = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  Manifest m = manifestOf({
      {"same", 10, upper, ""},       // 0: equal, letter case aside
      {"missing", 20, lower, ""},    // 1: not on disk
      {"longer", 30, lower, ""},     // 2: length differs
      {"unread", 40, lower, ""},     // 3: right length, digest unreadable
      {"flipped", 50, lower, ""},    // 4: digest differs
      {".skip", 60, lower, ""},      // not planned
      {"./missing", 20, lower, ""},  // 5: the same file as 1: fetched once
  });
  auto plan = planPass(m, "/inst");
  ASSERT_TRUE(plan);
  std::vector<Probe> probes = {
      {10, lower}, {std::nullopt, std::nullopt}, {31, std::nullopt}, {40, std::nullopt}, {50, std::string(kHash1)}, {},
  };
  Selection s = selectDownloads(m, *plan, probes);
  EXPECT_EQ(s.downloads, (std::vector<std::size_t>{1, 2, 3, 4}));
  // The total adds manifest sizes, not probe sizes: 20+30+40+50 = 140. The duplicate entry adds
  // nothing.
  EXPECT_EQ(s.total, 20 + 30 + 40 + 50);
  for (std::size_t k : s.downloads) EXPECT_FALSE(plan->files[k].sameAs);
}

// 1024 entries of 2^53 bytes already make 2^63, one more than INT64_MAX. With 1025 entries the sum
// overflows, so addBytes must hold it at the maximum.
TEST(SelectDownloads, ATotalBeyondTheInt64RangeIsHeldAtItsMaximum) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 1025; ++i) files.push_back({fmt::format("f{}", i), kMaxEntrySize, kHash1, ""});
  Manifest m = manifestOf(files);
  auto plan = planPass(m, "/inst");
  ASSERT_TRUE(plan);
  // Default-constructed probes, which this test expects to select every entry.
  Selection s = selectDownloads(m, *plan, std::vector<Probe>(files.size()));
  EXPECT_EQ(s.downloads.size(), files.size());
  EXPECT_EQ(s.total, INT64_MAX);
}

TEST(CheckDiskSpace, FailsWithBothFiguresWhenTheBytesAndTheMarginDoNotFit) {
  struct Case {
    std::int64_t toFetch, free;
    const char* error;  // empty: fits
  };
  // kDiskMargin is 67,108,864 bytes, shown as "67.1 MB". Adding 0 fits exactly, while adding 1
  // needs 67,108,865 and fails, so needed equal to free still fits. Both figures share one unit,
  // which is why 800,000,000 reads "0.8 GB". In the last two cases the margin on top would pass
  // INT64_MAX (about 9223372036.85 GB), so the need is held at the maximum and still exceeds
  // INT64_MAX - 1.
  const Case cases[] = {
      {2'100'000'000 - kDiskMargin, 800'000'000, "not enough disk space: 2.1 GB needed, 0.8 GB free"},
      {0, kDiskMargin, ""},
      {1, kDiskMargin, "not enough disk space: 67.1 MB needed, 67.1 MB free"},
      {500'000'000, 900'000'000, ""},
      {-5, kDiskMargin, ""},  // resumed bytes never make room out of nothing
      {10'000'000'000, 9'500'000'000, "not enough disk space: 10.1 GB needed, 9.5 GB free"},
      // the margin on top of the largest count: held there, never wrapped
      {INT64_MAX, INT64_MAX - 1, "not enough disk space: 9223372036.9 GB needed, 9223372036.9 GB free"},
      {INT64_MAX - kDiskMargin + 1, INT64_MAX - 1,
       "not enough disk space: 9223372036.9 GB needed, 9223372036.9 GB free"},
  };
  for (const auto& c : cases) {
    Status r = checkDiskSpace(c.toFetch, c.free);
    // An empty error string (first character zero) marks a case that must fit.
    if (!*c.error) {
      EXPECT_TRUE(r) << c.toFetch << " " << c.free;
    } else {
      ASSERT_FALSE(r) << c.toFetch << " " << c.free;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace tarnwick::updater
