/*
 * Tests startGameAt and nextTickAfter against real child processes: each test writes a shell
 * script into a scratch install folder that execs the window fixture in one mode, then sets
 * StartOptions to swap in its own window check, interval, deadline, started hook or watch. Records
 * holds the log lines a start writes, Started kills the game it was told of when the test ends,
 * and Told keeps the watch's calls in order. Tests that rely on the desktop's real window list
 * skip when DISPLAY is unset.
 */
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/game.hpp"
#include "core/log.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::game {
namespace {

using tarnwick::testing::ScratchDir;
using tarnwick::testing::waitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests compare error text with this, so it has to match the text startGameAt fails with when
// the game ends first.
constexpr const char* kClosedEarly = "game closed before its window showed";

// Collects the log records written while it lives.
class Records {
 public:
  // The capture callback may run on a thread other than the one calling lines(), so both lock mu_.
  Records()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }) {}
  // Returns a copy, so a caller never reads the vector while another record is added.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Declared before capture_, so these exist before the callback is installed and are destroyed
  // only after capture_ is.
  std::mutex mu_;
  std::vector<std::string> lines_;
  log::Capture capture_;
};

// The size test comes first, so the subtraction cannot wrap when tail is longer than s.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A game executable in a scratch install folder that runs the fixture with
// `args`; the launcher itself starts the game without arguments.
std::string gameRunning(const ScratchDir& dir, const std::string& args, unsigned mode = 0755) {
  std::string exe = dir / "Tarnwick";
  // exec replaces the shell, so the pid startGameAt sees is the fixture's own; that pid is what
  // window checks and kill act on. args is pasted unquoted and splits into several words; a mode
  // of 0644 leaves the file as a download leaves it.
  tarnwick::testing::writeFile(exe, "#!/bin/sh\nexec '" TARNWICK_WINDOW_FIXTURE "' " + args + "\n",
                               std::filesystem::perms(mode));
  return exe;
}

// Ends the started game when the test ends, as the player would.
class Started {
 public:
  ~Started() {
    // A pid of 0 means started was never called, so a failed start kills nothing.
    if (long p = pid_.load()) ::kill(static_cast<pid_t>(p), SIGKILL);
  }
  std::function<void(long)> hook() {
    // Given as StartOptions::started, which startGameAt calls with the child's pid right after it
    // starts.
    return [this](long p) { pid_ = p; };
  }
  long pid() const { return pid_.load(); }

 private:
  std::atomic<long> pid_{0};
};

bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

TEST(NextTick, MergesTicksMissedDuringACheck) {
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  struct Case {
    int now, want;
  };
  // Traced for 1130: 1130 ms / 250 ms gives 4 whole intervals, and (4 + 1) × 250 gives 1250. A
  // time exactly on a tick, such as 500, moves on to the next one.
  const Case cases[] = {
      {250, 500},   // the tick taken on time
      {260, 500},   // taken a little late
      {499, 500},
      {500, 750},
      {1130, 1250},  // a check that ran past three ticks: one tick, at once, then the schedule again
      {0, 250},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nextTickAfter(t0, 250ms, ms(c.now)), ms(c.want)) << c.now;
}

TEST(StartGame, FailsWhenTheGameEndsBeforeItsWindow) {
  struct Case {
    const char* args;
    const char* record;
  };
  const Case cases[] = {
      {"exit 0", "game closed before its window showed: <nil>\n"},
      {"exit 1", "game closed before its window showed: exit status 1\n"},
      {"exit 70", "game closed before its window showed: exit status 70\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    Records records;
    // With no window ever found, only the game's exit can end the wait before the deadline.
    auto r = startGameAt(gameRunning(dir, c.args), {.hasWindow = [](long) { return false; }});
    ASSERT_FALSE(r.status) << c.args;
    EXPECT_EQ(r.status.error().text, kClosedEarly);
    EXPECT_EQ(r.text, "");
    auto lines = records.lines();
    // A clean exit is logged as "<nil>"; any other exit is logged with its error text.
    ASSERT_EQ(lines.size(), 1u) << c.args;
    // "YYYY/MM/DD HH:MM:SS " and the list record.
    EXPECT_EQ(lines[0].substr(19), std::string(" ") + c.record);
  }
  // The watchers reaped every ended game.
  EXPECT_TRUE(waitFor([] { return tarnwick::testing::zombieChildren() == 0; }, 5s));
}

TEST(StartGame, AMissingExecutableFailsWithTheStartErrorAndNoRecord) {
  ScratchDir dir;
  Records records;
  const std::string exe = dir / "Tarnwick";
  // No file exists here, so process::start fails and the start returns before it writes any
  // record.
  auto r = startGameAt(exe);
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().isNotFound()) << r.status.error().text;
  EXPECT_NE(r.status.error().text.find(exe), std::string::npos) << r.status.error().text;
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(records.lines().empty());
}

TEST(StartGame, StartsADownloadedClientThatLacksExecutePermission) {
  ScratchDir dir;
  Records records;
  // As the updater leaves it: read and write, no execute.
  const std::string exe = gameRunning(dir, "exit 5", 0644);
  // A second file in the same folder shows that only the client's mode changes.
  const std::string other = dir / "data.pak";
  tarnwick::testing::writeFile(other, "x", std::filesystem::perms(0644));

  auto r = startGameAt(exe, {.hasWindow = [](long) { return false; }});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, kClosedEarly);
  ASSERT_EQ(records.lines().size(), 1u);
  EXPECT_TRUE(endsWith(records.lines()[0], "exit status 5\n")) << records.lines()[0];  // it ran

  struct ::stat st{};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // Execute is added for each class that can read: 0644 becomes 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(StartGame, TheFirstCheckFallsOneIntervalAfterTheStart) {
  ScratchDir dir;
  Started game;
  std::atomic<int> checks{0};
  Clock::time_point firstCheck{};
  const auto before = Clock::now();
  // The check answers true, so the first check ends the start. That check waits until start +
  // interval, so with the default interval it cannot come before 250 ms.
  auto r = startGameAt(gameRunning(dir, "sleep 20000"), {.hasWindow =
                                                             [&](long) {
                                                               if (checks++ == 0) firstCheck = Clock::now();
                                                               return true;
                                                             },
                                                         .started = game.hook()});
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.text, "OK");
  EXPECT_EQ(checks.load(), 1);
  EXPECT_GE(firstCheck - before, 250ms);
  EXPECT_NE(game.pid(), 0);
}

TEST(StartGame, AnswersOKAtTheDeadlineWithoutAWindow) {
  ScratchDir dir;
  Started game;
  std::vector<long> checkedPids;
  const auto before = Clock::now();
  auto r = startGameAt(gameRunning(dir, "sleep 20000"),
                       {.interval = 100ms,
                        .deadline = 700ms,
                        .hasWindow =
                            [&](long pid) {
                              // hasWindow runs on the thread that called startGameAt, so no lock
                              // is needed.
                              checkedPids.push_back(pid);
                              return false;
                            },
                        .started = game.hook()});
  const auto took = Clock::now() - before;
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.text, "OK");
  EXPECT_GE(took, 700ms);
  // One check per interval at most, each of the started process.
  ASSERT_FALSE(checkedPids.empty());
  // Ticks fall at 100 through 600 ms, which is six checks. At 700 ms the deadline is tested before
  // any check, so no check runs then; 7 leaves slack.
  EXPECT_LE(checkedPids.size(), 7u);
  for (long p : checkedPids) EXPECT_EQ(p, game.pid());
  // The game runs on after the answer.
  EXPECT_EQ(::kill(static_cast<pid_t>(game.pid()), 0), 0);
}

// What a watch was told, in order.
class Told {
 public:
  GameWatch watch() {
    // The detached watcher thread calls ended, possibly after startGameAt has returned, so a Told
    // must outlive the game it watches.
    return {.running = [this] { add("running"); }, .ended = [this] { add("ended"); }};
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Locked because ended comes from the watcher thread while the test reads seen().
  void add(const char* what) {
    std::lock_guard lock(mu_);
    seen_.emplace_back(what);
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

using Seen = std::vector<std::string>;

TEST(GameWatch, ToldRunningBeforeTheAnswerAndEndedWhenTheGameEnds) {
  struct Case {
    const char* what;
    std::chrono::milliseconds deadline;
    bool window;
  };
  // Both ways of answering OK are covered: a window found, or the deadline reached with no window.
  // Each must report running before the call returns.
  const Case cases[] = {{"its window showed", 30s, true}, {"the deadline passed", 300ms, false}};
  for (const auto& c : cases) {
    ScratchDir dir;
    Started game;
    Told told;
    auto r = startGameAt(gameRunning(dir, "sleep 20000"), {.interval = 100ms,
                                                           .deadline = c.deadline,
                                                           .hasWindow = [&](long) { return c.window; },
                                                           .started = game.hook(),
                                                           .watch = told.watch()});
    ASSERT_TRUE(r.status) << c.what;
    EXPECT_EQ(told.seen(), Seen{"running"}) << c.what;
    // Leaves time for an end reported too early to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(told.seen(), Seen{"running"}) << c.what << ": told an end while the game runs";
    // When the game ends, the watcher's wait returns and post calls the ended that answeredOK
    // stored.
    ASSERT_EQ(::kill(static_cast<pid_t>(game.pid()), SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return told.seen().size() == 2; }, 5s)) << c.what;
    EXPECT_EQ(told.seen(), (Seen{"running", "ended"})) << c.what;
  }
}

TEST(GameWatch, ToldNothingOfAGameThatEndedBeforeTheAnswer) {
  // Ended before its window: a failed start.
  {
    ScratchDir dir;
    Told told;
    // The outcome is posted before any answer, so answeredOK never runs and the watch hears
    // nothing.
    auto r = startGameAt(gameRunning(dir, "exit 0"), {.hasWindow = [](long) { return false; }, .watch = told.watch()});
    ASSERT_FALSE(r.status);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(told.seen().empty());
  }
  // Ended, and reaped, in the moment between its window showing and the
  // answer: still "OK". Whichever of the answer and the watcher comes first,
  // the watch never ends up told of a game running that has ended.
  {
    ScratchDir dir;
    Told told;
    auto r = startGameAt(gameRunning(dir, "sleep 20000"),
                         {.interval = 50ms,
                          .hasWindow =
                              [](long pid) {
                                ::kill(static_cast<pid_t>(pid), SIGKILL);
                                // kill with signal 0 keeps succeeding on a zombie. It fails only
                                // once the watcher has reaped the game, and post may or may not
                                // have run by then.
                                return waitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 5s);
                              },
                          .watch = told.watch()});
    ASSERT_TRUE(r.status);
    // Passes at once if nothing was told. Otherwise it waits for the ended that must follow
    // running.
    ASSERT_TRUE(waitFor([&] { return told.seen().size() != 1; }, 5s)) << "told running, never ended";
    std::this_thread::sleep_for(100ms);
    const Seen seen = told.seen();
    EXPECT_TRUE(seen.empty() || seen == (Seen{"running", "ended"})) << ::testing::PrintToString(seen);
  }
}

// With the desktop's real window list.

TEST(StartGame, AnswersOKAtTheFirstCheckOnceTheWindowShows) {
  // Without injected options the default check, windows::hasVisibleWindow, needs a real display.
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  ScratchDir dir;
  Started game;
  const auto before = Clock::now();
  // The fixture shows its window with no delay. The default deadline is long, so only the window
  // check can make the answer this quick.
  auto r = startGameAt(gameRunning(dir, "window 0 20000"), {.started = game.hook()});
  const auto took = Clock::now() - before;
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.text, "OK");
  EXPECT_GE(took, 250ms);  // not before the first check
  EXPECT_LT(took, 5s);     // long before the 30 s deadline
}

TEST(StartGame, WaitsForAWindowThatComesLater) {
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  ScratchDir dir;
  Started game;
  const auto before = Clock::now();
  // The window shows after 900 ms, so the ticks keep coming until one finds it.
  auto r = startGameAt(gameRunning(dir, "window 900 20000"), {.started = game.hook()});
  const auto took = Clock::now() - before;
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 6s);
}

TEST(StartGame, AnswersOKAtTheDeadlineForAGameThatNeverShowsAWindow) {
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  ScratchDir dir;
  Started game;
  const auto before = Clock::now();
  // A window that is never mapped does not count, so only the deadline ends the wait.
  auto r = startGameAt(gameRunning(dir, "unmapped 20000"), {.deadline = 1500ms, .started = game.hook()});
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.text, "OK");
  EXPECT_GE(Clock::now() - before, 1500ms);
}

TEST(StartGame, TheWindowsOfAProcessTheGameStartedDoNotCount) {
  if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
  ScratchDir dir;
  Records records;
  // The starter hands off to another process, whose window shows at once,
  // and ends itself after a few checks have seen that window.
  auto r = startGameAt(gameRunning(dir, "starter 1000 '" + (dir / "pid") + "'"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, kClosedEarly);
  ASSERT_EQ(records.lines().size(), 1u);
  EXPECT_TRUE(endsWith(records.lines()[0], "game closed before its window showed: <nil>\n"));
  // Stop the process it handed off to.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "pid"); }, 5s));
  // That process is not the started child and no Started tracks it, so it is stopped here by the
  // pid it wrote.
  long other = std::stol(tarnwick::testing::readFile(dir / "pid"));
  EXPECT_EQ(::kill(static_cast<pid_t>(other), SIGKILL), 0);
}

}  // namespace
}  // namespace tarnwick::game
