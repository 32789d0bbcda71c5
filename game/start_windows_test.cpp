// The game start on Windows with the Win32 stand-in game (tools/demo-game):
// a real process, a real top-level window found through user32. Needs a
// display for wine (the test Xvfb); skipped without one.

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/game.hpp"
#include "platform/fs.hpp"
#include "platform/windows.hpp"

namespace tarnwick::game {
namespace {

using namespace std::chrono_literals;

const std::string kDemoGame = TARNWICK_DEMO_GAME;

// Sets an environment variable for the test's lifetime; the game inherits it.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) { ::SetEnvironmentVariableW(name, value); }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// Ends a started game when the test is done with it.
struct Reaper {
  long pid = 0;
  ~Reaper() {
    if (pid <= 0) return;
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
      ::TerminateProcess(h, 0);
      ::CloseHandle(h);
    }
  }
};

bool haveDisplay() { return fs::getEnv("DISPLAY").has_value(); }

TEST(StartGameOnWindows, AnswersOnceTheWindowShows) {
  if (!haveDisplay()) GTEST_SKIP() << "wine shows windows only with an X display (run under scripts/with-xvfb.sh)";
  // 3 s: long enough that a loaded machine still calls `started` before the
  // stand-in's window exists (600 ms was once too short beside a build).
  ScopedEnv delay(L"TARNWICK_DEMO_GAME_DELAY_MS", L"3000");
  Reaper reaper;
  bool sawNoWindowFirst = false;
  StartOptions opts;
  opts.interval = 100ms;
  opts.deadline = 20s;
  opts.started = [&](long pid) {
    reaper.pid = pid;
    sawNoWindowFirst = !windows::hasVisibleWindow(pid);
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto r = startGameAt(kDemoGame, opts);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.text, "OK");
  EXPECT_TRUE(sawNoWindowFirst);
  // Not before the stand-in's window could exist, and well before the deadline.
  EXPECT_GE(took, 3000ms);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(windows::hasVisibleWindow(reaper.pid));
}

// The watcher holds the process handle: the end of the game is told once, after its start.
TEST(StartGameOnWindows, TellsTheWatchTheGameRunsAndWhenItEnds) {
  if (!haveDisplay()) GTEST_SKIP() << "wine shows windows only with an X display (run under scripts/with-xvfb.sh)";
  std::mutex mu;
  std::vector<std::string> told;
  const auto add = [&](const char* what) {
    std::lock_guard lock(mu);
    told.emplace_back(what);
  };
  const auto seen = [&] {
    std::lock_guard lock(mu);
    return told;
  };
  long pid = 0;
  StartOptions opts;
  opts.interval = 100ms;
  opts.deadline = 20s;
  opts.started = [&](long p) { pid = p; };
  opts.watch = {.running = [&] { add("running"); }, .ended = [&] { add("ended"); }};
  Reaper reaper;
  auto r = startGameAt(kDemoGame, opts);
  reaper.pid = pid;
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(seen(), std::vector<std::string>{"running"});
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(::TerminateProcess(h, 0));
  ::CloseHandle(h);
  for (int i = 0; i < 200 && seen().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen(), (std::vector<std::string>{"running", "ended"}));
}

TEST(StartGameOnWindows, AGameThatEndsFirstGivesTheExitError) {
  ScopedEnv exit(L"TARNWICK_DEMO_GAME_EXIT", L"3");
  StartOptions opts;
  opts.interval = 100ms;
  opts.deadline = 20s;
  auto r = startGameAt(kDemoGame, opts);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, "game closed before its window showed");
  EXPECT_EQ(r.text, "");
}

TEST(StartGameOnWindows, AMissingExecutableFailsWithTheStartError) {
  auto r = startGameAt(kDemoGame + ".missing.exe");
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().isNotFound()) << r.status.error().text;
}

}  // namespace
}  // namespace tarnwick::game
