/*
 * Tests process::start on Windows by running a probe program that writes the arguments, working
 * folder, one environment variable and its standard streams it saw into a file named by its first
 * argument, then exits with the code given as its second. runProbe builds that command, waits for
 * the child, and reads the file back, so most checks compare text. The other tests cover exit
 * statuses, a missing program or folder, repeated waits and the check for visible windows.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/testing/scratch.hpp"
#include "platform/windows.hpp"

namespace tarnwick::process {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::ScratchDir;

const std::string kProbe = TARNWICK_PROCESS_PROBE;

Result<std::string> runProbe(const ScratchDir& dir, int code, std::vector<std::string> args,
                             std::optional<std::string> workingDir = std::nullopt) {
  const std::string out = dir / "probe.txt";
  // The output file and the exit code go first; the caller's arguments follow.
  std::vector<std::string> all = {out, std::to_string(code)};
  all.insert(all.end(), args.begin(), args.end());
  auto child = start({.program = kProbe, .args = all, .workingDir = workingDir});
  if (!child) return fail(child.error());
  // A nonzero exit comes back as the error, and the file is not read.
  if (auto r = (*child)->wait(); !r) return fail(r.error());
  return readFile(out);
}

TEST(ProcessStart, ReportsTheExitOutcome) {
  ScratchDir dir;
  EXPECT_TRUE(runProbe(dir, 0, {}));
  for (int code : {1, 42}) {
    auto r = runProbe(dir, code, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "exit status " + std::to_string(code));
  }
}

TEST(ProcessStart, PassesArgumentsUnchangedWithTheNullDeviceAndOurEnvironment) {
  ScratchDir dir;
  ::_putenv_s("TARNWICK_PROCESS_TEST", "inherited value");
  // Each argument tests quoting: spaces, an empty one, quotes, a trailing backslash, backslashes
  // before a quote, and shell characters. All must arrive unchanged.
  auto r = runProbe(dir, 0, {"two words", "", "\"q\"", R"(C:\my dir\)", R"(a\\"b)", "%PATH%&|<>", "-x"}, dir.path());
  ::_putenv_s("TARNWICK_PROCESS_TEST", "");
  ASSERT_TRUE(r) << r.error().text;
  // make_preferred turns the slashes into backslashes, matching the folder as the child reports
  // it.
  const std::string want = std::string("args:[two words][][\"q\"][C:\\my dir\\][a\\\\\"b][%PATH%&|<>][-x]\n") +
                           "cwd:" + std::filesystem::path(dir.path()).make_preferred().string() +
                           "\nenv:inherited value\nstd:char,char,char\n";
  EXPECT_EQ(*r, want);
}

TEST(ProcessStart, FailsForAMissingProgramOrFolder) {
  ScratchDir dir;
  auto missing = start({.program = dir / "nothing-here.exe"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;
  EXPECT_NE(missing.error().text.find("nothing-here.exe"), std::string::npos) << missing.error().text;

  auto badDir = start({.program = kProbe, .args = {dir / "x", "0"}, .workingDir = dir / "no-such-dir"});
  ASSERT_FALSE(badDir);
  EXPECT_TRUE(badDir.error().isNotFound()) << badDir.error().text;
}

TEST(ProcessStart, SecondWaitGivesTheSameOutcome) {
  ScratchDir dir;
  auto child = start({.program = kProbe, .args = {dir / "x", "7"}});
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_GT((*child)->pid(), 0);
  // The second wait returns the outcome stored by the first, since the process handle was let go
  // after it.
  EXPECT_EQ((*child)->wait().error().text, "exit status 7");
  EXPECT_EQ((*child)->wait().error().text, "exit status 7");
}

TEST(WindowWatch, AProcessWithoutWindowsHasNone) {
  ScratchDir dir;
  auto child = start({.program = kProbe, .args = {dir / "x", "0"}});
  ASSERT_TRUE(child);
  EXPECT_FALSE(windows::hasVisibleWindow((*child)->pid()));
  (void)(*child)->wait();
  // A pid of 0 or -1 gives false rather than an error.
  EXPECT_FALSE(windows::hasVisibleWindow(0));
  EXPECT_FALSE(windows::hasVisibleWindow(-1));
}

}  // namespace
}  // namespace tarnwick::process
