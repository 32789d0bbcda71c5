/*
 * Exercises process::start end to end by running /bin/sh children and checking what they observe.
 * The checks cover the exit outcome text for codes and signals, arguments passed verbatim, the
 * working folder, the environment, the standard streams, leaked descriptors, the session,
 * start-time failures and PATH lookup. Most cases go through runShell, which hands the script over
 * with -c, so "$0" and "$@" inside it come from the extra arguments. Several checks read /proc.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/scratch.hpp"

namespace tarnwick::process {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::ScratchDir;

// Runs a shell snippet as the program's arguments and waits for it.
ExitOutcome runShell(const std::string& script, std::vector<std::string> extra = {},
                     std::optional<std::string> dir = std::nullopt) {
  // Under sh -c the first extra argument becomes $0 and the rest $1 onward; tests pass an output
  // file as $0 to avoid quoting a path into the script.
  std::vector<std::string> args = {"-c", script};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = start({.program = "/bin/sh", .args = args, .workingDir = std::move(dir)});
  // A failed start is returned as a failed outcome, so each test inspects one Status whether start
  // or the child failed.
  if (!child) return fail(child.error());
  return (*child)->wait();
}

TEST(ProcessStart, ReportsTheExitOutcome) {
  struct Case {
    const char* script;
    const char* want;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 42", "exit status 42"},
      {"kill -9 $$", "signal: killed"},
      {"kill -15 $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = runShell(c.script);
    // An empty want marks success. The others compare the exact text; for example "kill -9 $$"
    // makes the shell kill itself, which wait reports as "signal: killed".
    if (*c.want == '\0') {
      EXPECT_TRUE(r) << c.script << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().text, c.want);
    }
  }
}

TEST(ProcessStart, PassesArgumentsUnchangedAndWithoutAShell) {
  ScratchDir dir;
  const std::string out = dir / "args";
  // "name" becomes $0, so the loop prints only the five later arguments. The empty one must arrive
  // as "[]", and "$(touch pwned)" must stay text, which the missing file confirms.
  auto r = runShell(R"(for a in "$@"; do printf '[%s]' "$a"; done > ")" + out + "\"",
                    {"name", "two words", "$(touch pwned)", "", "\"q\"", "-x"}, dir.path());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(out), "[two words][$(touch pwned)][][\"q\"][-x]");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessStart, RunsInTheGivenFolderOrOurs) {
  ScratchDir dir;
  // pwd -P resolves symlinks, so the expectation uses the canonical scratch folder. The second run
  // gives no folder and must print the test's own current one.
  ASSERT_TRUE(runShell("pwd -P > here", {}, dir.path()));
  EXPECT_EQ(readFile(dir / "here"), std::filesystem::canonical(dir.path()).string() + "\n");

  ASSERT_TRUE(runShell("pwd -P > \"$0\"", {dir / "ours"}));
  EXPECT_EQ(readFile(dir / "ours"), std::filesystem::current_path().string() + "\n");
}

TEST(ProcessStart, InheritsTheEnvironment) {
  ScratchDir dir;
  ::setenv("TARNWICK_PROCESS_TEST", "inherited value", 1);
  ASSERT_TRUE(runShell("printf %s \"$TARNWICK_PROCESS_TEST\" > \"$0\"", {dir / "env"}));
  ::unsetenv("TARNWICK_PROCESS_TEST");
  EXPECT_EQ(readFile(dir / "env"), "inherited value");
}

TEST(ProcessStart, GivesTheNullDeviceAndNoneOfOurHandles) {
  ScratchDir dir;
  // A handle of ours without close-on-exec must still not reach the child.
  int leaky = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(leaky, 3);
  // Read the shell's own handles before any redirection touches them.
  std::string script = "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                       "if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then fds=\"$fds leaked\"; fi; "
                       "printf '%s\\n' \"$fds\" > \"$0\"";
  // The script reads its three standard descriptors and tests the leaky number under /proc; the
  // expected text is three /dev/null lines without " leaked".
  auto r = runShell(script, {dir / "fds"});
  ::close(leaky);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(dir / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(ProcessStart, GivesTheChildASessionOfItsOwn) {
  // sleep keeps the child alive long enough to read its session id, which equals its pid when it
  // leads a session of its own.
  auto child = start({.program = "/bin/sh", .args = {"-c", "sleep 5"}});
  ASSERT_TRUE(child) << child.error().text;
  long pid = (*child)->pid();
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), pid);
  EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Killing the child ends the wait at once instead of after the sleep.
  auto r = (*child)->wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "signal: killed");
  // A second wait gives the same outcome at once.
  EXPECT_EQ((*child)->wait().error().text, "signal: killed");
}

TEST(ProcessStart, FailsForAMissingProgramOrFolder) {
  ScratchDir dir;
  // A missing program must fail at start with a not-found error that names the path.
  auto missing = start({.program = dir / "nothing-here"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_NE(missing.error().text.find(dir / "nothing-here"), std::string::npos) << missing.error().text;

  auto badDir = start({.program = "/bin/sh", .args = {"-c", "exit 0"}, .workingDir = dir / "no-such-dir"});
  ASSERT_FALSE(badDir);
  EXPECT_TRUE(badDir.error().isNotFound());

  // Not executable: the start fails instead of the child exiting.
  tarnwick::testing::writeFile(dir / "plain", "#!/bin/sh\nexit 0\n", std::filesystem::perms(0644));
  // Mode 0644 has no execute bit, so start itself must fail with permission_denied.
  auto notExec = start({.program = dir / "plain"});
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().code, std::errc::permission_denied);
}

TEST(ProcessStart, SearchesThePathOnlyWhenAsked) {
  // Without searchPath the bare name "sh" is not looked up and the start fails; with it, exit
  // status 7 shows that sh ran.
  auto bare = start({.program = "sh", .args = {"-c", "exit 7"}});
  EXPECT_FALSE(bare);
  auto found = start({.program = "sh", .args = {"-c", "exit 7"}, .searchPath = true});
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ((*found)->wait().error().text, "exit status 7");
}

TEST(ProcessStart, ReapWhenDoneLeavesNoZombie) {
  for (int i = 0; i < 3; ++i) {
    auto child = start({.program = "/bin/sh", .args = {"-c", "exit 0"}});
    ASSERT_TRUE(child);
    reapWhenDone(std::move(*child));
  }
  // The three children exit at once, and reapWhenDone's background waits must leave no zombie
  // within five seconds.
  EXPECT_TRUE(tarnwick::testing::waitFor([] { return tarnwick::testing::zombieChildren() == 0; },
                                         std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tarnwick::process
