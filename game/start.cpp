#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "game/game.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows.hpp"

namespace tarnwick::game {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOK = "OK";
constexpr const char* kExecuteError = "error execute client";
constexpr const char* kClosedEarly = "game closed before its window showed";

// The exit queue: room for the one outcome the watcher posts. Posting never
// blocks, so the watcher ends whether or not the start still listens; the
// shared ownership lets it outlive the start.
struct ExitQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<process::ExitOutcome> outcome;
  // Set once the start has answered "OK" for a game still running: told when it ends.
  std::function<void()> ended;

  void post(process::ExitOutcome o) {
    std::function<void()> tell;
    {
      std::lock_guard lock(mu);
      outcome = std::move(o);
      tell = std::move(ended);
    }
    cv.notify_all();
    if (tell) tell();
  }

  // The start answers "OK": a game still running is reported as such, under
  // the lock, so that its end can only be reported after.
  void answeredOK(const GameWatch& watch) {
    std::lock_guard lock(mu);
    if (outcome) return;
    if (watch.running) watch.running();
    ended = watch.ended;
  }
};

}  // namespace

GameWatch RunningGames::watch() {
  return {.running = [this] { add(1); }, .ended = [this] { add(-1); }};
}

bool RunningGames::busy() {
  std::lock_guard lock(mu_);
  return count_ > 0 || starting_;
}

bool RunningGames::beginStart() {
  std::lock_guard lock(mu_);
  if (count_ > 0 || starting_) return false;
  starting_ = true;
  return true;
}

void RunningGames::endStart() {
  std::lock_guard lock(mu_);
  starting_ = false;
}

void RunningGames::add(int by) {
  // Told under the lock, so that two changes are never heard the other way round.
  std::lock_guard lock(mu_);
  const bool before = count_ > 0;
  count_ += by;
  if ((count_ > 0) != before && tell_) tell_(count_ > 0);
}

Clock::time_point nextTickAfter(Clock::time_point start, Clock::duration interval, Clock::time_point now) {
  if (interval <= Clock::duration::zero()) return now;
  if (now < start) return start + interval;
  auto elapsed = now - start;
  return start + interval * (elapsed / interval + 1);
}

StartResult startGameAt(const std::string& executable, const StartOptions& options) {
  // A client file the updater just downloaded carries no execute permission.
  // Failures are left to the start itself to report.
  (void)fs::makeExecutableLikeReadable(executable);

  auto child = process::start({.program = executable, .args = {}, .workingDir = std::nullopt});
  if (!child) return {"", fail(child.error())};
  const long pid = (*child)->pid();
  if (options.started) options.started(pid);

  auto queue = std::make_shared<ExitQueue>();
  // The watcher owns the process handle and reaps it when it ends, long after
  // this call may have answered; nothing here ever ends the game.
  std::thread([queue, c = std::move(*child)]() mutable { queue->post(c->wait()); }).detach();

  const auto start = Clock::now();
  const auto deadline = start + options.deadline;
  auto due = start + options.interval;
  std::function<bool(long)> hasWindow = options.hasWindow;
  if (!hasWindow) hasWindow = windows::hasVisibleWindow;

  const auto answerOK = [&] {
    queue->answeredOK(options.watch);
    return StartResult{kOK, {}};
  };

  for (;;) {
    std::optional<process::ExitOutcome> outcome;
    {
      std::unique_lock lock(queue->mu);
      queue->cv.wait_until(lock, std::min(due, deadline), [&] { return queue->outcome.has_value(); });
      outcome = queue->outcome;
    }
    if (outcome) {
      if (*outcome) {
        log::logln("game closed before its window showed:", "<nil>");
      } else {
        log::logln("game closed before its window showed:", outcome->error());
      }
      return {"", fail(kClosedEarly)};
    }
    auto now = Clock::now();
    if (now >= deadline) return answerOK();
    if (now < due) continue;  // woken early
    due = nextTickAfter(start, options.interval, now);
    if (hasWindow(pid)) return answerOK();
  }
}

StartResult StartGame(const GameWatch& watch) {
  auto exe = paths::GetGameExecutable();
  if (!exe) {
    log::logln(exe.error());
    return {kExecuteError, fail(exe.error())};
  }
  return startGameAt(*exe, {.watch = watch});
}

StartResult StartGameOnce(RunningGames& games) {
  if (!games.beginStart()) {
    log::logln("StartGame refused:", kAlreadyRunning);
    return {"", fail(kAlreadyRunning)};
  }
  // The watch counts the game before the start answers, so the start's own
  // guard can go once it has.
  StartResult r = StartGame(games.watch());
  games.endStart();
  return r;
}

}  // namespace tarnwick::game
