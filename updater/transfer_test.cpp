#include "updater/transfer.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A clock that only moves when told; a sleep on it moves it.
struct ManualClock {
  TimePoint now{std::chrono::hours(1)};
  Clock clock() {
    return [this] { return now; };
  }
  PauseFn sleeper() {
    return [this](const Context& ctx, milliseconds d) {
      if (ctx.done()) return false;
      now += d;
      return true;
    };
  }
};

// ---- the rate and the time left ----

// 20 MB at a steady 1 MB/s, arriving in 64 KiB pieces with a jittered spacing.
TEST(TransferMeter, RateAndTimeLeftFollowARecordedDownload) {
  constexpr std::int64_t kTotal = 20'000'000;
  constexpr std::int64_t kPiece = 65536;
  const TimePoint start{std::chrono::hours(1)};
  TransferMeter meter(kTotal, start);
  std::int64_t done = 0;
  TimePoint t = start;
  int step = 0;
  std::vector<TransferState> seen;
  while (done < kTotal) {
    // 65.5 ms a piece on average, spaced 35..95 ms.
    const auto gap = std::chrono::microseconds(65536 + ((step * 7919) % 61 - 30) * 1000);
    t += gap;
    const std::int64_t n = std::min(kPiece, kTotal - done);
    done += n;
    meter.add(n, t);
    ++step;
    const TransferState s = meter.at(t);
    seen.push_back(s);
    EXPECT_LE(s.done, s.total);
    EXPECT_EQ(s.done, done);
    if (s.eta) {
      EXPECT_GE(*s.eta, 0);
    }
    if (t - start < 2s) {
      EXPECT_FALSE(s.eta) << "no time left in the first seconds";
    }
    // Mid-download: within 25 % of the truth (1 MB/s, and the bytes left at that rate).
    if (done > kTotal / 4 && done < kTotal * 3 / 4) {
      EXPECT_NEAR(static_cast<double>(s.rate), 1.0e6, 0.25e6) << "at " << done;
      ASSERT_TRUE(s.eta) << "at " << done;
      const double truth = static_cast<double>(kTotal - done) / 1.0e6;
      EXPECT_NEAR(static_cast<double>(*s.eta), truth, std::max(0.25 * truth, 1.0)) << "at " << done;
    }
  }
  EXPECT_EQ(seen.back().eta, 0);
  EXPECT_EQ(seen.back().done, kTotal);
}

TEST(TransferMeter, AStalledDownloadHasNoTimeLeftAndNeverANegativeOne) {
  const TimePoint start{std::chrono::hours(1)};
  TransferMeter meter(10'000'000, start);
  TimePoint t = start;
  for (int i = 0; i < 40; ++i) {
    t += 100ms;
    meter.add(100'000, t);  // 1 MB/s for 4 s
  }
  ASSERT_TRUE(meter.at(t).eta);
  // Silence: the rate falls to nothing within the window, the time left becomes unknown.
  EXPECT_LT(meter.at(t + 3s).rate, meter.at(t).rate);
  EXPECT_EQ(meter.at(t + 6s).rate, 0);
  EXPECT_FALSE(meter.at(t + 6s).eta);
  // More bytes than planned (a resume the server refused): done stops at total.
  meter.add(20'000'000, t + 7s);
  const TransferState over = meter.at(t + 7s);
  EXPECT_EQ(over.done, over.total);
  EXPECT_EQ(over.eta, 0);
}

TEST(TransferReporter, AtMostFourEventsASecondAndALastOneAtTheEnd) {
  testing::RecordingShell shell;
  const Session session = Session::of(shell);
  ManualClock c;
  TransferReporter r(session, 1'000'000, c.clock());
  r.tick();
  for (int i = 0; i < 80; ++i) {
    c.now += 25ms;  // 40 pieces a second for 2 s
    r.fetched(12'500);
  }
  r.finish();
  r.finish();  // once only
  const auto sent = shell.sent("update:transfer");
  // At 0, 250, ..., 2000 ms, and the last.
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent.front(), (nlohmann::json{{"done", 0}, {"total", 1'000'000}, {"rate", 0}, {"eta", nullptr}}));
  EXPECT_EQ(sent.back()["done"], 1'000'000);
  EXPECT_EQ(sent.back()["eta"], 0);
  for (const auto& v : sent) EXPECT_LE(v["done"].get<std::int64_t>(), v["total"].get<std::int64_t>());
}

// ---- the limit ----

// Bytes that one reader (or several taking turns) lets through in each second of the clock.
struct Schedule {
  ManualClock c;
  RateLimiter limiter{c.clock(), c.sleeper()};
  std::vector<std::int64_t> perSecond;
  TimePoint start = c.now;

  void run(std::chrono::seconds length, std::int64_t piece, int readers = 1) {
    const TimePoint end = c.now + length;
    for (int turn = 0; c.now < end; turn = (turn + 1) % readers) {
      const auto second = static_cast<std::size_t>((c.now - start) / 1s);
      if (perSecond.size() <= second) perSecond.resize(second + 1);
      perSecond[second] += piece;
      ASSERT_TRUE(limiter.take(Context::background(), piece));
    }
  }
};

TEST(RateLimiter, HoldsItsLimitAndAChangeAppliesFromTheNextSecond) {
  Schedule s;
  s.limiter.setLimit(1'000'000);
  s.run(10s, 65536, 6);  // six transfers in 64 KiB pieces
  std::int64_t first10 = 0;
  for (auto b : s.perSecond) first10 += b;
  EXPECT_NEAR(static_cast<double>(first10), 10.0e6, 1.0e6);
  for (std::size_t i = 1; i < 10; ++i) EXPECT_NEAR(static_cast<double>(s.perSecond[i]), 1.0e6, 0.1e6) << "second " << i;

  s.limiter.setLimit(3'000'000);
  s.run(3s, 65536, 6);
  EXPECT_NEAR(static_cast<double>(s.perSecond[11]), 3.0e6, 0.3e6);
  EXPECT_NEAR(static_cast<double>(s.perSecond[12]), 3.0e6, 0.3e6);

  s.limiter.setLimit(500'000);
  s.run(3s, 65536, 6);
  EXPECT_NEAR(static_cast<double>(s.perSecond[14]), 0.5e6, 0.05e6);
  EXPECT_NEAR(static_cast<double>(s.perSecond[15]), 0.5e6, 0.05e6);
}

TEST(RateLimiter, NoLimitNeverWaitsAndAWaiterSeesALiftedLimitAtOnce) {
  ManualClock c;
  int sleeps = 0;
  RateLimiter* self = nullptr;
  RateLimiter limiter(c.clock(), [&](const Context&, milliseconds d) {
    ++sleeps;
    c.now += d;
    if (sleeps == 3) self->setLimit(0);  // lifted while a transfer waits
    return true;
  });
  self = &limiter;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.take(Context::background(), 1'000'000));
  EXPECT_EQ(sleeps, 0);
  limiter.setLimit(1000);
  ASSERT_TRUE(limiter.take(Context::background(), 1'000'000));  // 1000 s of debt at this limit
  EXPECT_EQ(sleeps, 3);
  EXPECT_LE(c.now - TimePoint{std::chrono::hours(1)}, 3 * RateLimiter::kRecheck);
}

TEST(RateLimiter, HoldsWhileInDebtUntilTheLimitRepaysIt) {
  ManualClock c;
  RateLimiter limiter(c.clock(), c.sleeper());
  EXPECT_FALSE(limiter.holding());  // no limit
  limiter.setLimit(1000);
  CancelSource cancel;
  cancel.cancel();
  EXPECT_FALSE(limiter.take(cancel.context(), 3000));  // 3 s of debt, the wait cut short
  EXPECT_TRUE(limiter.holding());
  c.now += 2900ms;
  EXPECT_TRUE(limiter.holding());
  c.now += 200ms;
  EXPECT_FALSE(limiter.holding());
}

TEST(RateLimiter, AnEndedContextEndsTheWait) {
  ManualClock c;
  RateLimiter limiter(c.clock(), c.sleeper());
  limiter.setLimit(1000);
  CancelSource cancel;
  cancel.cancel();
  EXPECT_FALSE(limiter.take(cancel.context(), 1'000'000));
}

TEST(FetchingNames, NamesTheTransferWithTheMostStillToComeAndCountsTheOthers) {
  using nlohmann::json;
  FetchingNames n;
  auto told = [](const std::string& file, int others) { return json{{"file", file}, {"others", others}}; };
  n.start(0, "readme.txt", 2'000);
  EXPECT_EQ(n.changed(), told("readme.txt", 0));
  EXPECT_EQ(n.changed(), std::nullopt);  // nothing new: nothing sent
  n.start(1, "data/world.pak", 900'000);
  n.start(2, "music.ogg", 400'000);
  EXPECT_EQ(n.changed(), told("data/world.pak", 2));
  n.fetched(1, 600'000);  // 300,000 left: the music has more to come now
  EXPECT_EQ(n.changed(), told("music.ogg", 2));
  n.fetched(2, 100'000);  // a tie keeps the name where it is
  EXPECT_EQ(n.changed(), std::nullopt);
  n.finish(0);
  EXPECT_EQ(n.changed(), told("music.ogg", 1));
  n.grew(1, 500'000);  // a patch that gives way to the whole file
  EXPECT_EQ(n.changed(), told("data/world.pak", 1));
  n.fetched(1, 10'000'000);  // never below nothing
  n.finish(2);
  EXPECT_EQ(n.changed(), told("data/world.pak", 0));
  n.finish(1);
  n.finish(1);  // a failed transfer is finished twice
  EXPECT_EQ(n.changed(), told("", 0));
  EXPECT_EQ(n.changed(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::updater
