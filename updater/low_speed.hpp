#pragma once

// The low-speed rule of an update pass, judged over all its transfers
// together: six transfers sharing a 5,000 B/s line get about 830 B/s each,
// under the 1 KiB/s that each would need on its own, yet the line works.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tarnwick::updater {

// The speed a pass must keep (bytes/s): the network's low-speed limit, or
// half the player's own download limit where that is lower, so a pass the
// player holds to 800 B/s is not taken for a stuck one. 0: no rule.
constexpr std::int64_t lowSpeedFloor(std::int64_t lowSpeedLimit, std::int64_t playerLimit) {
  if (lowSpeedLimit <= 0) return 0;
  return playerLimit > 0 ? std::min(lowSpeedLimit, playerLimit / 2) : lowSpeedLimit;
}

class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Windows of `window`; <= 0 turns the rule off.
  LowSpeedWatch(std::chrono::seconds window, Clock::time_point now) : window_(window), start_(now) {}

  // A new window from `now`, its bytes not yet counted: while no transfer is
  // on the network (every file in its flush and replace, or a pause), nothing
  // is judged.
  void restart(Clock::time_point now) {
    start_ = now;
    bytes_ = 0;
  }
  // Bytes fetched from the network (never bytes kept from an earlier transfer).
  void add(std::int64_t bytes) { bytes_ += bytes; }
  // True once a whole window has brought fewer than `bytesPerSecond` a second
  // (<= 0: never); otherwise a window that is over starts the next one.
  bool tooSlow(Clock::time_point now, std::int64_t bytesPerSecond) {
    if (bytesPerSecond <= 0 || window_ <= Clock::duration::zero() || now - start_ < window_) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    if (bytes_ < bytesPerSecond * seconds) return true;
    restart(now);
    return false;
  }

 private:
  Clock::duration window_;
  Clock::time_point start_;
  std::int64_t bytes_ = 0;
};

}  // namespace tarnwick::updater
