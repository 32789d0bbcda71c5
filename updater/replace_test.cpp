/*
 * Tests for atomicReplace, withReplaceRetries and ensureDir, run against real files in a TempDir.
 * The replace tests that check waits pass a CountingSleep, so retries are counted rather than
 * slept. A replace that succeeds at once records no wait, and one that keeps failing records ten
 * waits of 200 ms. A failed replace is checked to leave both the source and the target as they
 * were.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "updater/download.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Records each wait asked of its SleepFn instead of sleeping, so the tests run without delay and
// can compare the exact sequence of waits.
struct CountingSleep {
  std::vector<std::chrono::milliseconds> waits;
  // The lambda captures this, so the CountingSleep must outlive every call of the returned
  // function.
  SleepFn fn() {
    return [this](std::chrono::milliseconds d) { waits.push_back(d); };
  }
};

TEST(AtomicReplace, PutsTheSourceInPlaceOfTheTarget) {
  TempDir dir;
  writeFile(dir / "a.part", "new");
  writeFile(dir / "a", "old");
  CountingSleep sleep;
  ASSERT_TRUE(atomicReplace(dir / "a.part", dir / "a", sleep.fn()));
  EXPECT_EQ(readFile(dir / "a"), "new");
  EXPECT_FALSE(exists(dir / "a.part"));
  // No wait recorded means the replace succeeded on its first attempt.
  EXPECT_TRUE(sleep.waits.empty());
}

TEST(AtomicReplace, CreatesAMissingTarget) {
  TempDir dir;
  writeFile(dir / "a.part", "new");
  // Called without a sleep argument, so the default one applies; the replace is expected to
  // succeed at once.
  ASSERT_TRUE(atomicReplace(dir / "a.part", dir / "a"));
  EXPECT_EQ(readFile(dir / "a"), "new");
}

TEST(AtomicReplace, AnEmptyFolderGivesWay) {
  TempDir dir;
  writeFile(dir / "a.part", "new");
  // An empty folder at the target path gives way to the file.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "a"));
  ASSERT_TRUE(atomicReplace(dir / "a.part", dir / "a"));
  EXPECT_EQ(readFile(dir / "a"), "new");
}

// A client copied from a disc or restored from a backup: its files are
// read-only (on Windows the read-only mark, which refuses a replace).
TEST(AtomicReplace, AReadOnlyTargetIsReplaced) {
  TempDir dir;
  writeFile(dir / "a.part", "new");
  writeFile(dir / "a", "old");
  std::filesystem::permissions(dir / "a", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
  CountingSleep sleep;
  ASSERT_TRUE(atomicReplace(dir / "a.part", dir / "a", sleep.fn()));
  EXPECT_EQ(readFile(dir / "a"), "new");
  EXPECT_FALSE(exists(dir / "a.part"));
  // Even the read-only target is replaced on the first attempt, with no retry.
  EXPECT_TRUE(sleep.waits.empty());
}

TEST(ReplaceRetries, AStepThatFailsForAWhileSucceedsAfterAsManyWaits) {
  CountingSleep sleep;
  int calls = 0;
  auto st = withReplaceRetries(
      [&]() -> Status {
        // Attempts 1 to 3 fail and the 4th succeeds, so three waits of 200 ms come between them.
        if (++calls < 4) return fail("rename a b: The process cannot access the file");
        return {};
      },
      sleep.fn());
  ASSERT_TRUE(st);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(sleep.waits, std::vector<std::chrono::milliseconds>(3, 200ms));
}

TEST(ReplaceRetries, GivesTheLastFailureAfterTenAttempts) {
  CountingSleep sleep;
  int calls = 0;
  // Every attempt fails, and the number in each failure's text shows which failure is returned.
  auto st = withReplaceRetries([&]() -> Status { return failf("attempt {}", ++calls); }, sleep.fn());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "attempt 10");
  // Ten attempts give ten waits: a wait follows every failure, the last one included, while on
  // success the waits come only between attempts.
  EXPECT_EQ(sleep.waits.size(), 10u);
}

TEST(AtomicReplace, GivesUpAfterTenAttemptsTwoHundredMillisecondsApart) {
  TempDir dir;
  writeFile(dir / "a.part", "new");
  writeFile(dir / "a/inside", "keep");  // a folder that is not empty cannot be replaced
  CountingSleep sleep;
  auto r = atomicReplace(dir / "a.part", dir / "a", sleep.fn());
  ASSERT_FALSE(r);
  // The error names the target and the attempt count rather than the last underlying failure.
  EXPECT_EQ(r.error().text, "failed to replace " + (dir / "a") + " after 10 attempts");
  EXPECT_EQ(sleep.waits, std::vector<std::chrono::milliseconds>(10, 200ms));
  EXPECT_EQ(readFile(dir / "a.part"), "new");
  EXPECT_EQ(readFile(dir / "a/inside"), "keep");
}

TEST(AtomicReplace, AMissingSourceFailsTheSameWay) {
  TempDir dir;
  writeFile(dir / "a", "old");
  CountingSleep sleep;
  auto r = atomicReplace(dir / "nothing.part", dir / "a", sleep.fn());
  ASSERT_FALSE(r);
  // A missing source is retried the full ten times like any other failure, and the target keeps
  // its old content.
  EXPECT_EQ(sleep.waits.size(), 10u);
  EXPECT_EQ(readFile(dir / "a"), "old");
}

TEST(EnsureDir, CreatesTheFolderChainOfAFile) {
  TempDir dir;
  // Only the folders above the given path are created; the file itself is not.
  ASSERT_TRUE(ensureDir(dir / "a/b/c/file.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_FALSE(exists(dir / "a/b/c/file.bin"));
  // Repeating the call on an existing chain succeeds, and a bare name with no folder part needs
  // nothing created.
  EXPECT_TRUE(ensureDir(dir / "a/b/c/file.bin"));  // already there
  EXPECT_TRUE(ensureDir("relative-file-in-cwd"));
}

TEST(EnsureDir, FailsWhenAFileStandsInTheWay) {
  TempDir dir;
  writeFile(dir / "a", "file");
  // A regular file where a folder is needed makes ensureDir fail.
  EXPECT_FALSE(ensureDir(dir / "a/b/file.bin"));
}

}  // namespace
}  // namespace tarnwick::updater
