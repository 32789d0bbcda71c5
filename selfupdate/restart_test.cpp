/*
 * Tests the restart and clean-up steps through their seams. Start functions either record the
 * command or fail, and one test runs a real child built from a shell script. A fake disk fails
 * each removal a set number of times, and scratch folders hold leftovers that can or cannot be
 * removed. Log lines are captured and compared whole, except where the system's error text varies,
 * and there only their start is checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/testing/scratch.hpp"
#include "selfupdate/selfupdate.hpp"
#include "selfupdate/test_support.hpp"

namespace tarnwick::selfupdate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogRecorder;
using namespace std::chrono_literals;

// A child that only reports the pid it was built with; wait returns a default outcome at once.
class FakeChild : public process::Child {
 public:
  explicit FakeChild(long pid) : pid_(pid) {}
  long pid() const override { return pid_; }
  process::ExitOutcome wait() override { return {}; }

 private:
  long pid_;
};

TEST(StartUpdatedLauncher, WithoutASwapNothingStartsAndNothingIsLogged) {
  LogRecorder log;
  int starts = 0;
  // The start function counts its calls, so zero calls proves the empty path returned before
  // starting anything.
  startUpdatedLauncher("", [&](const process::Command&) -> Result<std::unique_ptr<process::Child>> {
    ++starts;
    return std::make_unique<FakeChild>(1);
  });
  EXPECT_EQ(starts, 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(StartUpdatedLauncher, StartsTheNewLauncherInItsFolderWithTheOneFlag) {
  LogRecorder log;
  std::vector<process::Command> commands;
#ifdef _WIN32
  // The paths differ by platform so that path::dir yields the expected folder with that platform's
  // separators.
  const std::string launcher = R"(C:\Games\Tarnwick\launcher.exe)", folder = R"(C:\Games\Tarnwick)";
#else
  const std::string launcher = "/opt/tarnwick/launcher", folder = "/opt/tarnwick";
#endif
  startUpdatedLauncher(launcher, [&](const process::Command& s) -> Result<std::unique_ptr<process::Child>> {
    commands.push_back(s);
    return std::make_unique<FakeChild>(4242);
  });
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, launcher);
  // The flag is the only argument; the running launcher's own arguments are not passed on.
  EXPECT_THAT(commands[0].args, ElementsAre("--self-updated"));
  EXPECT_EQ(commands[0].workingDir, folder);
  // The logged pid comes from the child the start function returned.
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: started the new launcher, pid 4242"));
}

TEST(StartUpdatedLauncher, AFailedStartIsLoggedWithItsError) {
  LogRecorder log;
  startUpdatedLauncher("/opt/tarnwick/launcher", [](const process::Command&) -> Result<std::unique_ptr<process::Child>> {
    return fail("fork/exec /opt/tarnwick/launcher: permission denied");
  });
  // The start error is appended unchanged after the log prefix.
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: could not start the new launcher: "
                                       "fork/exec /opt/tarnwick/launcher: permission denied"));
}

TEST(StartUpdatedLauncher, TheNewProcessGetsTheFlagItsFolderAndNullStreams) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in launcher is a shell script; on Windows tests/windows/selfupdate_swap.sh restarts a "
                  "real executable, and platform_process_test checks the flag, folder and null streams";
#endif
  tarnwick::testing::ScratchDir dir;
  const std::string launcher = dir / "launcher";
  // Records what it was given, then reports through a file that appears whole.
  tarnwick::testing::writeFile(launcher,
                               "#!/bin/sh\n"
                               "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                               "{ echo $$; echo $#; printf '%s\\n' \"$@\"; pwd -P; echo \"$fds\"; } > \"$0.tmp\"\n"
                               "mv \"$0.tmp\" \"$0.got\"\n",
                               std::filesystem::perms(0755));
  LogRecorder log;
  startUpdatedLauncher(launcher, [](const process::Command& s) { return process::start(s); });
  // The child runs on its own, so the test polls for the report for up to 10 s.
  ASSERT_TRUE(tarnwick::testing::waitFor([&] { return std::filesystem::exists(launcher + ".got"); }, 10s));

  std::istringstream got(tarnwick::testing::readFile(launcher + ".got"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(got, l);) lines.push_back(l);
  // Seven lines means the pid, the count, one argument, the folder and three stream targets.
  ASSERT_EQ(lines.size(), 7u) << tarnwick::testing::readFile(launcher + ".got");
  EXPECT_EQ(lines[1], "1");
  EXPECT_EQ(lines[2], "--self-updated");
  // pwd -P resolves links, so the scratch path is made canonical too before the comparison.
  EXPECT_EQ(lines[3], std::filesystem::canonical(dir.path()).string());
  EXPECT_THAT(std::vector(lines.begin() + 4, lines.end()), ::testing::Each("/dev/null"));
  // The pid in the log line must equal the $$ the script recorded.
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: started the new launcher, pid " + lines[0]));
}

TEST(StartUpdatedLauncher, AProgramThatIsNotThereIsLoggedAsNotStarted) {
  tarnwick::testing::ScratchDir dir;
  LogRecorder log;
  startUpdatedLauncher(dir / "launcher", [](const process::Command& s) { return process::start(s); });
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is checked, because the error text for a missing program depends on the
  // platform.
  EXPECT_THAT(lines[0], ::testing::StartsWith("Self-update: could not start the new launcher: "));
}

// A fake disk for the clean-up: each leftover fails its removal a given number
// of times (-1: always) before it goes.
struct CleanupWorld {
  // The executable path the seams report; tests set it to a failure to check the early return.
  Result<std::string> exe = std::string("/opt/tarnwick/launcher");
  // A path is on the fake disk only while it is a key here; its value is the number of removals
  // that fail before one succeeds, and -1 means every removal fails.
  std::map<std::string, int> failuresLeft;
  // Paths that stat still sees but whose removal reports not-found, as if another process deleted
  // them in between.
  std::set<std::string> vanishBeforeRemove;
  // Each stat and remove call is recorded in order, so tests can check which paths were touched.
  std::vector<std::string> calls;
  // Pauses are recorded instead of slept, so the retry tests run instantly.
  std::vector<std::chrono::milliseconds> sleeps;

  CleanupSeams seams() {
    return CleanupSeams{
        .executablePath = [this] { return exe; },
        .stat = [this](const std::string& p) -> Result<fs::FileInfo> {
          calls.push_back("stat " + p);
          if (!failuresLeft.contains(p))
            return fail(Error("stat " + p, std::make_error_code(std::errc::no_such_file_or_directory)));
          return fs::FileInfo{};
        },
        .remove = [this](const std::string& p) -> Status {
          calls.push_back("remove " + p);
          if (vanishBeforeRemove.contains(p) || !failuresLeft.contains(p))
            return fail(Error("remove " + p + ": no such file", std::make_error_code(std::errc::no_such_file_or_directory)));
          // With 0 left the removal succeeds and the path leaves the disk; a positive count drops
          // by one and fails as busy; -1 is never decremented.
          int& left = failuresLeft.at(p);
          if (left == 0) {
            failuresLeft.erase(p);
            return {};
          }
          if (left > 0) --left;
          return fail(Error("remove " + p + ": Text file busy", std::make_error_code(std::errc::text_file_busy)));
        },
        .sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); },
    };
  }
};

TEST(CleanupOldLauncher, WithNoLeftoversItNeitherLogsNorWaits) {
  LogRecorder log;
  CleanupWorld w;
  cleanupOldLauncher(w.seams());
  // With no leftovers there are exactly two stats, one for each suffix in order, and no removal is
  // attempted.
  EXPECT_THAT(w.calls, ElementsAre("stat /opt/tarnwick/launcher.old", "stat /opt/tarnwick/launcher.new"));
  EXPECT_THAT(w.sleeps, IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(CleanupOldLauncher, WithoutAnExecutablePathNothingHappens) {
  LogRecorder log;
  CleanupWorld w;
  w.exe = fail("readlink /proc/self/exe: No such file or directory");
  cleanupOldLauncher(w.seams());
  // A failing executable path stops everything before the first stat.
  EXPECT_THAT(w.calls, IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(CleanupOldLauncher, AFileHeldForAWhileGoesAfterAFewAttempts) {
  LogRecorder log;
  CleanupWorld w;
  // Four busy failures give four pauses, and the fifth attempt succeeds.
  w.failuresLeft["/opt/tarnwick/launcher.old"] = 4;  // about one second at 250 ms
  cleanupOldLauncher(w.seams());
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(4, 250ms));
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: removed /opt/tarnwick/launcher.old"));
}

TEST(CleanupOldLauncher, AFileThatStaysHeldIsGivenUpAfterTwentyAttemptsThenTheNextIsTried) {
  LogRecorder log;
  CleanupWorld w;
  w.failuresLeft["/opt/tarnwick/launcher.old"] = -1;
  w.failuresLeft["/opt/tarnwick/launcher.new"] = 0;
  cleanupOldLauncher(w.seams());
  // The count of -1 never runs out, so the file is tried exactly kRemoveAttempts times.
  EXPECT_EQ(std::ranges::count(w.calls, std::string("remove /opt/tarnwick/launcher.old")), 20);
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(20, 250ms));  // the last failure waits too
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: could not remove /opt/tarnwick/launcher.old "
                                       "remove /opt/tarnwick/launcher.old: Text file busy",
                                       "Self-update: removed /opt/tarnwick/launcher.new"));
}

TEST(CleanupOldLauncher, ALeftoverThatVanishesBeforeItsRemovalCountsAsRemoved) {
  LogRecorder log;
  CleanupWorld w;
  w.failuresLeft["/opt/tarnwick/launcher.new"] = 0;
  w.vanishBeforeRemove.insert("/opt/tarnwick/launcher.new");
  cleanupOldLauncher(w.seams());
  // The not-found removal counts as done at once, so there is no pause.
  EXPECT_THAT(w.sleeps, IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: removed /opt/tarnwick/launcher.new"));
}

TEST(CleanupOldLauncher, OnDiskAnUndeletableOldIsReportedAndANewIsRemoved) {
  tarnwick::testing::ScratchDir dir;
  const std::string exe = dir.path() + "/launcher";
  // Every removal of the ".old" folder fails, so all 20 attempts run.
  std::filesystem::create_directories(exe + ".old/inside");  // a non-empty folder cannot be removed
  std::ofstream(exe + ".new") << "half a launcher";
  // Only the exact ".old" and ".new" names are removed, so ".new.part" must survive.
  std::ofstream(exe + ".new.part") << "not ours to remove";

  LogRecorder log;
  auto seams = defaultCleanupSeams();
  seams.executablePath = [&] { return Result<std::string>(exe); };
  int sleeps = 0;
  // Pauses are counted, not slept, so the 20 failed attempts cost no real time.
  seams.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  cleanupOldLauncher(seams);

  EXPECT_EQ(sleeps, 20);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the line is checked, because the system's error text follows it.
  EXPECT_THAT(lines[0], ::testing::StartsWith("Self-update: could not remove " + exe + ".old remove " + exe + ".old"));
  EXPECT_EQ(lines[1], "Self-update: removed " + exe + ".new");
  EXPECT_TRUE(std::filesystem::exists(exe + ".old"));
  EXPECT_FALSE(std::filesystem::exists(exe + ".new"));
  EXPECT_TRUE(std::filesystem::exists(exe + ".new.part"));
}

// A launcher copied from a disc is read-only, and its ".old" after a swap
// keeps the mark, which Windows refuses to remove.
TEST(CleanupOldLauncher, OnDiskAReadOnlyOldGoesAtOnce) {
  tarnwick::testing::ScratchDir dir;
  const std::string exe = dir.path() + "/launcher";
  std::ofstream(exe + ".old") << "the launcher from the disc";
  // The owner has no write permission either, which makes the file read-only for all.
  std::filesystem::permissions(exe + ".old", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);

  LogRecorder log;
  auto seams = defaultCleanupSeams();
  seams.executablePath = [&] { return Result<std::string>(exe); };
  int sleeps = 0;
  seams.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  cleanupOldLauncher(seams);

  // Zero pauses means the first removal succeeded, because the default remove clears the read-only
  // mark.
  EXPECT_EQ(sleeps, 0);
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: removed " + exe + ".old"));
  EXPECT_FALSE(std::filesystem::exists(exe + ".old"));
}

}  // namespace
}  // namespace tarnwick::selfupdate
