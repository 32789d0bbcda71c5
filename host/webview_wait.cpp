/*
 * Runs the start-up wait on a previous web view's profile lock. waitForLockRelease polls the lock
 * through injected hooks until it is no longer held or 15 s have passed since the first try.
 * waitForPreviousWebView supplies the real probe, clock and sleep, and logs the span through
 * formatWaited.
 */
#include "host/webview_wait.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/log.hpp"
#include "platform/fs.hpp"

namespace tarnwick::launcher {

std::string formatWaited(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  constexpr std::int64_t kStep = duration_cast<nanoseconds>(milliseconds(10)).count();
  const std::int64_t ns = d.count() < 0 ? 0 : d.count();
  // Example: 1505 ms is 1,505,000,000 ns, and (1,505,000,000 + 5,000,000) / 10,000,000 = 151
  // steps, so whole is 1 and hundredths is 51, giving "1.51s".
  const std::int64_t steps = (ns + kStep / 2) / kStep;  // whole 10 ms, halves up
  if (steps == 0) return "0s";
  if (steps < 100) return fmt::format("{}ms", steps * 10);
  const std::int64_t whole = steps / 100, hundredths = steps % 100;
  if (hundredths == 0) return fmt::format("{}s", whole);
  if (hundredths % 10 == 0) return fmt::format("{}.{}s", whole, hundredths / 10);
  return fmt::format("{}.{:02}s", whole, hundredths);
}

std::optional<std::chrono::nanoseconds> waitForLockRelease(const WaitHooks& hooks) {
  const auto start = hooks.now();
  bool waited = false;
  while (hooks.now() - start < kLongestProfileWait) {
    // Free and NotFound both end the wait; only Held pauses and tries again.
    if (hooks.probe() != profile::LockState::Held) break;
    hooks.sleep(kProfilePause);
    waited = true;
  }
  if (!waited) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(hooks.now() - start);
}

void waitForPreviousWebView() {
  const std::string lockFile = profile::lockFilePath(profile::profileDir());
  auto waited = waitForLockRelease({
      .probe = [&] { return profile::probeLock(lockFile); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  });
  if (waited) log::logf("[WebView2] waited {} for the previous WebView2 to close", formatWaited(*waited));
}

}  // namespace tarnwick::launcher
