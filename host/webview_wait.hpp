#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/profile_lock.hpp"

// Start-up waits until a web view of a previous launcher (one that has just
// restarted into this one) has let go of the profile.
namespace tarnwick::launcher {

inline constexpr std::chrono::seconds kLongestProfileWait{15};
inline constexpr std::chrono::milliseconds kProfilePause{50};

// A waited span as the log shows it: rounded to 10 ms (halves away from zero),
// below one second as whole milliseconds ("50ms"), from one second on as
// seconds with at most two decimals ("2s", "1.5s", "15.05s").
std::string formatWaited(std::chrono::nanoseconds d);

// What the wait needs from the outside world, so tests can run it on a fake clock.
struct WaitHooks {
  std::function<profile::LockState()> probe;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Tries until the lock is found free or missing, or 15 s have passed since the
// first try. The time passed when it paused at least once; nothing when the
// first try settled it.
std::optional<std::chrono::nanoseconds> waitForLockRelease(const WaitHooks& hooks);

// The wait on this executable's profile lock, with its log record. Never fails.
void waitForPreviousWebView();

}  // namespace tarnwick::launcher
