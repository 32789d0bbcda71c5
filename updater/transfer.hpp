#pragma once

// What the player sees of a download besides the fractions: bytes, speed and
// time left (the update:transfer event), and the speed limit every transfer
// of the launcher obeys together.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "platform/context.hpp"

namespace tarnwick::updater {

using TimePoint = std::chrono::steady_clock::time_point;
// The monotonic clock; tests pass one they move by hand.
using Clock = std::function<TimePoint()>;
inline TimePoint steadyNow() { return std::chrono::steady_clock::now(); }
// Sleeps up to `d` unless the context ends first; false when it ended.
using PauseFn = std::function<bool(const Context&, std::chrono::milliseconds)>;
inline bool contextSleep(const Context& ctx, std::chrono::milliseconds d) { return ctx.sleepFor(d); }

// A token bucket for bytes, shared by every transfer that draws from it. A
// transfer takes what it has just received; the next read waits while the
// bucket is in debt, so the line behind it fills no faster than the limit.
class RateLimiter {
 public:
  explicit RateLimiter(Clock now = steadyNow, PauseFn pause = contextSleep);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Bytes per second, 0 for none. Applies to the transfers already waiting:
  // they look again at least every kRecheck.
  void setLimit(std::int64_t bytesPerSecond);
  std::int64_t limit() const;

  // Accounts `bytes` just received, then waits until more may come. False
  // when `ctx` ended during the wait.
  bool take(const Context& ctx, std::int64_t bytes);
  // True while the bucket is in debt: the transfers wait on the limit, not
  // on the network (a pass judges no speed meanwhile).
  bool holding() const;

  // The longest a transfer sleeps before it looks at the limit again.
  static constexpr std::chrono::milliseconds kRecheck{100};
  // What an idle bucket may hold: a tenth of a second of the limit, so the
  // first second of a download (whose rate the player reads) does not burst
  // far past the limit.
  static constexpr double kBurstSeconds = 0.1;

 private:
  void refill(TimePoint now);  // under mu_

  Clock now_;
  PauseFn pause_;
  mutable std::mutex mu_;
  std::int64_t limit_ = 0;
  double tokens_ = 0;  // negative: debt the next reads wait for
  TimePoint last_{};
};

// The limiter of this process: the update passes and the self-update's
// download draw from it, and SetDownloadLimit sets it.
RateLimiter& sharedLimiter();

// Where a download stands, as the update:transfer event carries it.
struct TransferState {
  std::int64_t done = 0;            // bytes fetched by this pass, never above total
  std::int64_t total = 0;           // bytes this pass plans to fetch
  std::int64_t rate = 0;            // bytes per second over about the last kRateWindow
  std::optional<std::int64_t> eta;  // seconds; none while unknown
  nlohmann::json toJson() const;
};

// The rate and the time left from the bytes received over time.
class TransferMeter {
 public:
  TransferMeter(std::int64_t total, TimePoint start);
  void add(std::int64_t bytes, TimePoint now);
  // More to fetch than planned (kept bytes that are fetched again after all).
  void grow(std::int64_t bytes);
  // Less to fetch than planned (a patch planned as its transfer starts).
  void shrink(std::int64_t bytes);
  TransferState at(TimePoint now) const;

  static constexpr std::chrono::seconds kRateWindow{5};
  // No time left before this: the first seconds' rate says little (a
  // connection's slow start, a server's first burst).
  static constexpr std::chrono::seconds kSettle{2};

 private:
  struct Sample {
    TimePoint t;
    std::int64_t done;
  };
  void trim(TimePoint now);

  std::int64_t total_;
  std::int64_t done_ = 0;
  TimePoint start_;
  std::deque<Sample> samples_;  // the first one at or before the window's start
};

// Sends update:transfer for one download (a pass, the self-update's file):
// at most kEventsPerSecond, and always a last one at the end. One thread.
class TransferReporter {
 public:
  TransferReporter(const Session& session, std::int64_t total, Clock clock = steadyNow);
  // Bytes fetched from the network (never bytes kept from an earlier transfer).
  void fetched(std::int64_t bytes);
  // More to fetch than planned; the next event shows it.
  void grow(std::int64_t bytes) { meter_.grow(bytes); }
  // Less to fetch than planned; the next event shows it.
  void shrink(std::int64_t bytes) { meter_.shrink(bytes); }
  // Sends when the last event is old enough; a stalled download still shows its falling rate.
  void tick();
  void finish();

  static constexpr std::chrono::milliseconds kInterval{250};

 private:
  void send(TimePoint now);

  const Session& session_;
  Clock clock_;
  TransferMeter meter_;
  std::optional<TimePoint> lastSent_;
  bool finished_ = false;
};

// What the progress line names while a pass downloads (the update:fetching
// event): the running transfer with the most bytes still to come, and how
// many others run beside it. Pure bookkeeping; one thread.
class FetchingNames {
 public:
  // A transfer starts with `toCome` bytes to fetch.
  void start(std::size_t slot, std::string name, std::int64_t toCome);
  void fetched(std::size_t slot, std::int64_t bytes);
  // More to fetch than planned (a patch that gives way to the whole file).
  void grew(std::size_t slot, std::int64_t bytes);
  // Its plan is made (a patch fetches less than the whole file, or all of it).
  void toCome(std::size_t slot, std::int64_t bytes);
  // Its body is complete (or it failed): no longer on the line.
  void finish(std::size_t slot);
  // {"file": name, "others": n} when either changed since the last call
  // ({"file": "", "others": 0} once none runs); none otherwise.
  std::optional<nlohmann::json> changed();

 private:
  struct Running {
    std::size_t slot;
    std::string name;
    std::int64_t left;
  };
  std::vector<Running> running_;  // in the order started
  std::string leader_;            // the name last told
  std::optional<std::size_t> leaderSlot_;
  std::size_t toldOthers_ = 0;
  bool told_ = false;
};

}  // namespace tarnwick::updater
