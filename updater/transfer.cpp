/*
 * Implements the launcher's download speed limit, the rate and time-left figures of
 * update:transfer, and the bookkeeping behind update:fetching. RateLimiter is a token bucket under
 * one mutex: refill credits the limit for the time elapsed, take debits bytes already received and
 * then sleeps in short slices until the debt is repaid. TransferMeter keeps timestamped running
 * totals trimmed to the rate window, and TransferReporter feeds it and emits at most one event per
 * kInterval plus a last one. FetchingNames tracks running transfers by slot and reports the leader
 * only when it or the count changes.
 */
#include "updater/transfer.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::updater {

namespace {
using std::chrono::duration;
using std::chrono::milliseconds;

double seconds(TimePoint::duration d) { return duration<double>(d).count(); }

// Samples closer than this add nothing to a rate over seconds.
constexpr milliseconds kSampleStep{100};
// A time left beyond this is no estimate: the download has all but stopped.
constexpr std::int64_t kLongestEta = 30ll * 24 * 3600;
}  // namespace

RateLimiter::RateLimiter(Clock now, PauseFn pause) : now_(std::move(now)), pause_(std::move(pause)) {}

// Credits limit_ bytes per elapsed second, capped at a tenth of a second's worth: at 1,000,000 B/s
// the bucket never holds more than 100,000. last_ moves even with no limit, so a later limit
// credits no time spent unlimited; a clock that did not advance credits nothing.
void RateLimiter::refill(TimePoint now) {
  if (limit_ > 0 && now > last_) {
    const double cap = static_cast<double>(limit_) * kBurstSeconds;
    tokens_ = std::min(cap, tokens_ + static_cast<double>(limit_) * seconds(now - last_));
  }
  last_ = now;
}

void RateLimiter::setLimit(std::int64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  refill(now_());
  // A negative limit counts as none.
  const std::int64_t before = std::exchange(limit_, std::max<std::int64_t>(bytesPerSecond, 0));
  if (limit_ == 0) return;
  const double perSecond = static_cast<double>(limit_);
  // From no limit, the bucket starts empty; from another limit, what it
  // holds or owes is bounded by the new one: the change shows within a second.
  tokens_ = before == 0 ? 0.0 : std::clamp(tokens_, -perSecond, perSecond * kBurstSeconds);
}

std::int64_t RateLimiter::limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

bool RateLimiter::holding() const {
  std::lock_guard lock(mu_);
  if (limit_ == 0) return false;
  const TimePoint now = now_();
  // Projects the refill without storing it or applying the cap. With limit 1000 and 3000 bytes of
  // debt, 2.9 s later 100 are still owed (holding), and 3.1 s later it is not.
  const double since = now > last_ ? seconds(now - last_) : 0.0;
  return tokens_ + static_cast<double>(limit_) * since < 0;
}

// Debits first, so a read is never refused; only later reads wait.
bool RateLimiter::take(const Context& ctx, std::int64_t bytes) {
  std::unique_lock lock(mu_);
  refill(now_());
  if (limit_ == 0) return true;
  tokens_ -= static_cast<double>(bytes);
  for (;;) {
    if (limit_ == 0 || tokens_ >= 0) return true;
    // The wait is the debt's repayment time in whole milliseconds, at most kRecheck and at least 1
    // ms: 50,000 owed at 1,000,000 B/s waits 50 ms.
    const double owed = -tokens_ / static_cast<double>(limit_);
    const auto wait = std::min<milliseconds>(kRecheck, milliseconds(static_cast<std::int64_t>(std::ceil(owed * 1000))));
    // Unlocked while sleeping, so setLimit and other takers go on; the loop's limit_ check ends a
    // wait at once when the limit is lifted.
    lock.unlock();
    if (!pause_(ctx, std::max(wait, milliseconds(1)))) return false;
    lock.lock();
    refill(now_());
  }
}

RateLimiter& sharedLimiter() {
  static RateLimiter limiter;
  return limiter;
}

nlohmann::json TransferState::toJson() const {
  return nlohmann::json{
      {"done", done}, {"total", total}, {"rate", rate}, {"eta", eta ? nlohmann::json(*eta) : nlohmann::json(nullptr)}};
}

TransferMeter::TransferMeter(std::int64_t total, TimePoint start)
    : total_(std::max<std::int64_t>(total, 0)), start_(start) {
  // A base sample at zero bytes gives the rate a starting point before any later sample exists.
  samples_.push_back({start, 0});
}

void TransferMeter::add(std::int64_t bytes, TimePoint now) {
  done_ += std::max<std::int64_t>(bytes, 0);
  // Bytes always count, but a new sample is kept only kSampleStep after the last one.
  if (now - samples_.back().t >= kSampleStep) samples_.push_back({now, done_});
  trim(now);
}

void TransferMeter::grow(std::int64_t bytes) { total_ += std::max<std::int64_t>(bytes, 0); }

void TransferMeter::shrink(std::int64_t bytes) {
  total_ = std::max<std::int64_t>(total_ - std::max<std::int64_t>(bytes, 0), 0);
}

void TransferMeter::trim(TimePoint now) {
  while (samples_.size() >= 2 && samples_[1].t <= now - kRateWindow) samples_.pop_front();
}

TransferState TransferMeter::at(TimePoint now) const {
  TransferState s;
  s.total = total_;
  // Bytes beyond the plan (a refused resume) are counted but never shown above total.
  s.done = std::min(done_, total_);
  // The rate since the last sample at or before the window's start.
  const Sample* base = &samples_.front();
  for (const Sample& x : samples_) {
    if (x.t > now - kRateWindow) break;
    base = &x;
  }
  const double span = seconds(now - base->t);
  // After a stall longer than the window, the base is the last sample and the rate falls to 0.
  const double rate = span > 0 ? static_cast<double>(done_ - base->done) / span : 0.0;
  s.rate = static_cast<std::int64_t>(std::llround(rate));
  const std::int64_t left = total_ - s.done;
  if (left == 0) {
    s.eta = 0;
  } else if (now - start_ >= kSettle && rate >= 1.0) {
    // Rounded, not up: a second added to every estimate is a third of the last three.
    const double eta = std::max(1.0, std::round(static_cast<double>(left) / rate));
    if (eta <= static_cast<double>(kLongestEta)) s.eta = static_cast<std::int64_t>(eta);
  }
  return s;
}

TransferReporter::TransferReporter(const Session& session, std::int64_t total, Clock clock)
    : session_(session), clock_(std::move(clock)), meter_(total, clock_()) {}

void TransferReporter::fetched(std::int64_t bytes) {
  const TimePoint now = clock_();
  meter_.add(bytes, now);
  // The first call always sends; later ones wait out kInterval.
  if (!lastSent_ || now - *lastSent_ >= kInterval) send(now);
}

void TransferReporter::tick() {
  const TimePoint now = clock_();
  if (!lastSent_ || now - *lastSent_ >= kInterval) send(now);
}

void TransferReporter::finish() {
  if (finished_) return;
  // Sent before finished_ is set, because send does nothing once it is.
  send(clock_());
  finished_ = true;
}

void TransferReporter::send(TimePoint now) {
  if (finished_) return;
  lastSent_ = now;
  session_.emit("update:transfer", meter_.at(now).toJson());
}

void FetchingNames::start(std::size_t slot, std::string name, std::int64_t toCome) {
  // Slots are not checked for duplicates; the updates below touch every entry with the slot.
  running_.push_back({slot, std::move(name), std::max<std::int64_t>(toCome, 0)});
}

void FetchingNames::fetched(std::size_t slot, std::int64_t bytes) {
  for (auto& r : running_)
    if (r.slot == slot) r.left = std::max<std::int64_t>(r.left - bytes, 0);
}

void FetchingNames::grew(std::size_t slot, std::int64_t bytes) {
  for (auto& r : running_)
    if (r.slot == slot) r.left += std::max<std::int64_t>(bytes, 0);
}

void FetchingNames::toCome(std::size_t slot, std::int64_t bytes) {
  for (auto& r : running_)
    if (r.slot == slot) r.left = std::max<std::int64_t>(bytes, 0);
}

void FetchingNames::finish(std::size_t slot) {
  std::erase_if(running_, [&](const Running& r) { return r.slot == slot; });
}

std::optional<nlohmann::json> FetchingNames::changed() {
  // The named file keeps its place on a tie: two files fetched at one pace
  // would otherwise swap names on every read.
  const Running* lead = nullptr;
  for (const auto& r : running_) {
    // Largest left wins; on a tie the earlier-started entry holds the lead unless the later one
    // was the last leader.
    if (!lead || r.left > lead->left || (r.left == lead->left && leaderSlot_ == r.slot)) lead = &r;
  }
  const std::string name = lead ? lead->name : std::string();
  const std::size_t others = running_.empty() ? 0 : running_.size() - 1;
  leaderSlot_ = lead ? std::optional(lead->slot) : std::nullopt;
  // The first call always reports, even with nothing running.
  if (told_ && name == leader_ && others == toldOthers_) return std::nullopt;
  told_ = true;
  leader_ = name;
  toldOthers_ = others;
  return nlohmann::json{{"file", name}, {"others", others}};
}

}  // namespace tarnwick::updater
