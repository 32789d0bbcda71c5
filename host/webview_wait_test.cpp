/*
 * Checks formatWaited's rounding and layout against a table of cases. Also checks
 * waitForLockRelease's decisions on a fake clock that moves only when the wait sleeps or a probe
 * costs time.
 */
#include "host/webview_wait.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::launcher {
namespace {

using namespace std::chrono_literals;
using profile::LockState;

TEST(FormatWaited, RoundsToTenMillisecondsAndPrintsLikeTheLog) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  };
  // For example, 995 ms rounds to 100 steps of 10 ms, which crosses into seconds and prints "1s".
  const Case cases[] = {
      {0ns, "0s"},
      {4'999'999ns, "0s"},
      {5ms, "10ms"},  // halves away from zero
      {50ms, "50ms"},
      {50'400us, "50ms"},
      {54'999'999ns, "50ms"},
      {55ms, "60ms"},
      {994ms, "990ms"},
      {995ms, "1s"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1504ms, "1.5s"},
      {1505ms, "1.51s"},
      {2s, "2s"},
      {3014ms, "3.01s"},
      {3'050'123us, "3.05s"},
      {15s, "15s"},
      {15'049ms, "15.05s"},
      {15'054'999us, "15.05s"},
      {15'055ms, "15.06s"},
      {75'300ms, "75.3s"},
      {-3ms, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatWaited(c.in), c.out) << c.in.count();
}

// A fake clock that moves only when the wait sleeps (plus a cost per probe).
struct FakeWorld {
  std::chrono::steady_clock::time_point t{};
  std::vector<LockState> answers;  // the last one repeats
  std::chrono::nanoseconds probeCost{0};
  int probes = 0;
  std::vector<std::chrono::milliseconds> sleeps;

  WaitHooks hooks() {
    return {
        .probe =
            [this] {
              t += probeCost;
              // Past the end of answers the last answer repeats, so a single Held means held
              // forever.
              const auto i = std::min<std::size_t>(static_cast<std::size_t>(probes++), answers.size() - 1);
              return answers[i];
            },
        .now = [this] { return t; },
        .sleep =
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              t += d;
            },
    };
  }
};

TEST(WaitForLockRelease, DecidesOnEachAnswer) {
  struct Case {
    const char* name;
    std::vector<LockState> answers;
    std::chrono::nanoseconds probeCost;
    int probes;
    std::optional<std::chrono::nanoseconds> waited;
  };
  // Traced: "held twice, then free" probes at 0 and 50 ms, pauses to 100 ms, and finds Free on the
  // third probe, so it reports 100 ms. "never released" takes 300 rounds of one probe and one 50
  // ms pause before the clock reads 15 s. When each probe costs another 50 ms, each round takes
  // 100 ms, so it takes 150 rounds.
  const Case cases[] = {
      {"no previous web view", {LockState::NotFound}, 0ns, 1, std::nullopt},
      {"lock file opens at once", {LockState::Free}, 0ns, 1, std::nullopt},
      {"held twice, then free", {LockState::Held, LockState::Held, LockState::Free}, 0ns, 3, 100ms},
      {"held, then gone", {LockState::Held, LockState::NotFound}, 0ns, 2, 50ms},
      // 15 s from the first try: tries at 0, 50 ms, ..., 14.95 s.
      {"never released", {LockState::Held}, 0ns, 300, 15s},
      // Slow tries count towards the 15 s too.
      {"never released, slow tries", {LockState::Held}, 50ms, 150, 15s},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    w.answers = c.answers;
    w.probeCost = c.probeCost;
    const auto waited = waitForLockRelease(w.hooks());
    EXPECT_EQ(w.probes, c.probes) << c.name;
    EXPECT_EQ(waited, c.waited) << c.name;
    // Every pause is kProfilePause.
    for (auto d : w.sleeps) EXPECT_EQ(d, 50ms) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::launcher
