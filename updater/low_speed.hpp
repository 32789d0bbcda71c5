#pragma once

// The low-speed rule of an update pass, judged over all its transfers
// together: six transfers sharing a 5,000 B/s line get about 830 B/s each,
// under the 1 KiB/s that each would need on its own, yet the line works.

#include <chrono>
#include <cstdint>

namespace tarnwick::updater {

class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // At least `bytesPerSecond` over each `window`; either <= 0 turns the rule off.
  LowSpeedWatch(std::int64_t bytesPerSecond, std::chrono::seconds window, Clock::time_point now)
      : needed_(bytesPerSecond > 0 && window.count() > 0 ? bytesPerSecond * window.count() : 0),
        window_(window),
        start_(now) {}

  // A new window from `now`, its bytes not yet counted: while no transfer is
  // on the network (every file in its flush and replace), nothing is judged.
  void restart(Clock::time_point now) {
    start_ = now;
    bytes_ = 0;
  }
  void add(std::int64_t bytes) { bytes_ += bytes; }
  // True once a whole window has brought fewer bytes than the rule asks;
  // otherwise a window that is over starts the next one.
  bool tooSlow(Clock::time_point now) {
    if (needed_ <= 0 || now - start_ < window_) return false;
    if (bytes_ < needed_) return true;
    restart(now);
    return false;
  }

 private:
  std::int64_t needed_;
  Clock::duration window_;
  Clock::time_point start_;
  std::int64_t bytes_ = 0;
};

}  // namespace tarnwick::updater
