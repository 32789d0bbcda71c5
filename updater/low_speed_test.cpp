#include <gtest/gtest.h>

#include "updater/low_speed.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;

// Bytes arriving at given times (ms after the start), and when the watch
// first says the pass is too slow (ms; -1: never within the steps).
struct Step {
  int at;
  std::int64_t bytes;  // < 0: no transfer on the network at `at` (a restart)
};

TEST(LowSpeedWatch, JudgesEachWindowByTheBytesOfAllTransfersTogether) {
  struct Case {
    const char* name;
    std::int64_t limit;
    std::vector<Step> steps;
    int tooSlowAt;
  };
  const Case cases[] = {
      // 1,000 B/s over windows of 2 s
      {"six transfers of 400 B/s each: fast enough together",
       1000,
       {{500, 1200}, {1000, 1200}, {1500, 1200}, {2000, 1200}, {2500, 1200}, {3000, 1200}, {4000, 2400}},
       -1},
      {"under the limit for a whole window", 1000, {{500, 500}, {1500, 500}, {2000, 0}}, 2000},
      {"judged only once the window is over", 1000, {{1999, 0}, {2000, 0}}, 2000},
      {"a good window, then a bad one", 1000, {{1000, 2500}, {2000, 0}, {3000, 100}, {4000, 0}}, 4000},
      {"no transfer on the network: nothing judged, the window starts again",
       1000,
       {{1000, 0}, {1900, -1}, {3800, 0}, {3900, 0}},
       3900},
      {"the rule turned off", 0, {{10000, 0}}, -1},
  };
  for (const auto& c : cases) {
    const auto t0 = LowSpeedWatch::Clock::time_point{} + 1h;
    LowSpeedWatch w(2s, t0);
    int slowAt = -1;
    for (const Step& s : c.steps) {
      const auto now = t0 + std::chrono::milliseconds(s.at);
      if (s.bytes < 0) {
        w.restart(now);
        continue;
      }
      w.add(s.bytes);
      if (w.tooSlow(now, c.limit)) {
        slowAt = s.at;
        break;
      }
    }
    EXPECT_EQ(slowAt, c.tooSlowAt) << c.name;
  }
}

TEST(LowSpeedFloor, TheLowSpeedLimitOrHalfThePlayersOwnLimitWhereLower) {
  struct Case {
    std::int64_t lowSpeedLimit, playerLimit, floor;
  };
  const Case cases[] = {
      {1024, 0, 1024},          // no player limit
      {1024, 1'000'000, 1024},  // a limit far above
      {1024, 800, 400},         // the player holds the pass under the rule
      {1024, 1, 0},             // a limit of 1 B/s: nothing judged
      {0, 800, 0},              // the rule turned off
  };
  for (const auto& c : cases)
    EXPECT_EQ(lowSpeedFloor(c.lowSpeedLimit, c.playerLimit), c.floor) << c.lowSpeedLimit << " " << c.playerLimit;
}

}  // namespace
}  // namespace tarnwick::updater
