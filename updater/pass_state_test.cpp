/*
 * Tests PassState's pure transitions with tables. Each step row builds a fresh state from
 * started() and replays its `before` events, then applies one event. It then compares the
 * counters, every PassEffects field, the first error, the pause flag and how many downloads
 * startNext still hands out. Other tests check startNext's order and limit, when speed is judged,
 * which folders are remembered, and outcome once the state is settled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/pass_state.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

// Three downloads, two at once: a whole file of 100 bytes whose .part kept
// 40 (60 counted), a patch of a 200-byte file that fetches 50, a whole file
// of 300. The total behind the fraction: 60 + 50 + 300.
PassState started() {
  // With two transfers at once, the loop starts slots 0 and 1 and slot 2 waits, so each row begins
  // with running 2, onLine 0, pending 2 and a total of 410 = 60 + 50 + 300.
  PassState s = startState({SlotBook{.size = 100, .counted = 60}, SlotBook{.size = 200, .patch = true},
                            SlotBook{.size = 300, .counted = 300}},
                           2, 410);
  while (startNext(s)) {
  }
  return s;
}

// The counters compared as one value, so a failing row prints all five through the operator<<
// below.
struct Counts {
  std::size_t running, onLine, pending;
  std::int64_t downloadTotal, runningTotal;
  bool operator==(const Counts&) const = default;
};
Counts countsOf(const PassState& s) { return {s.running, s.onLine, s.pending, s.downloadTotal, s.runningTotal}; }
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "running " << c.running << ", onLine " << c.onLine << ", pending " << c.pending << ", downloadTotal "
           << c.downloadTotal << ", runningTotal " << c.runningTotal;
}

Error broken(const char* text) { return Error(text); }
// A successful Fetched whose folder is "dir<slot>". Passing false for requested and transferred
// models a file that finished without those earlier messages, so no counter is lowered for them.
Fetched landed(std::size_t slot, bool requested = true, bool transferred = true) {
  return Fetched{slot, requested, transferred, "dir" + std::to_string(slot), {}};
}
Fetched failed(std::size_t slot, const char* text, bool requested = true) {
  return Fetched{slot, requested, false, "dir" + std::to_string(slot), fail(broken(text))};
}
// The Received fields are given in order: bytes added, bytes received so far, bytes expected,
// kept, local.
Progressed bytes(std::size_t slot, std::int64_t added, std::int64_t received, std::int64_t expected,
                 bool kept = false, bool local = false) {
  return Progressed{slot, Received{added, received, expected, kept, local}};
}

struct StepCase {
  const char* name;
  std::vector<PassEvent> before;  // from started()
  PassEvent event;
  Counts want;
  PassEffects fx;
  const char* error = nullptr;  // the first error's text
  bool pausing = false;
  // Checks whether a failure or pause blocks further starts: 1 after a freed place, 0 otherwise,
  // since slot 2 is the only one left.
  std::size_t starts = 0;  // downloads startNext hands out afterwards
};

// 40 counted bytes over the 410 total. In the resumed-file row the expected grow of 40 is the
// 100-byte file minus the 60 it had counted.
const double kTenth = 40.0 / 410.0;

// clang-format off
const StepCase kStepCases[] = {
    // every message kind
    {"a request puts the transfer on the line", {}, Requested{0},
     {2, 1, 2, 410, 0}, {}},
    {"network bytes count for the meter, the speed and the total", {Requested{0}}, bytes(0, 40, 80, 100, false),
     {2, 1, 2, 410, 40}, {.fetched = 40, .totalProgress = kTenth}},
    {"the file named by the status shows its own fraction", {Requested{1}}, bytes(1, 40, 40, 50),
     {2, 1, 2, 410, 40}, {.fetched = 40, .fileProgress = 0.8, .totalProgress = kTenth}},
    {"kept bytes move the fractions, not the meter", {}, bytes(0, 40, 40, 100, true),
     {2, 0, 2, 410, 40}, {.totalProgress = kTenth}},
    {"a local copy restarts the speed and nothing else", {Requested{1}}, bytes(1, 4096, 0, 50, false, true),
     {2, 1, 2, 410, 0}, {.restartSpeed = true}},
    {"a resumed file that comes from its first byte grows the total", {Requested{0}}, bytes(0, 10, 10, 100),
     {2, 1, 2, 410, 10}, {.fetched = 10, .grow = 40, .totalProgress = 10.0 / 410.0}},
    {"a body received whole is transferred: the next one starts", {Requested{0}}, Transferred{0},
     {1, 0, 2, 410, 0}, {.startMore = true}, nullptr, false, 1},
    {"a landed file frees its place for the next", {Requested{0}, Transferred{0}}, landed(0),
     {1, 0, 1, 410, 0}, {.startMore = true}, nullptr, false, 1},
    {"a flush changes nothing", {}, Flushed{},
     {2, 0, 2, 410, 0}, {}},
    // a patch that falls back to the whole file
    {"a patch giving way grows the totals", {Requested{1}, bytes(1, 20, 20, 50)}, Replanned{1, 180, "no ranges"},
     {2, 1, 2, 590, 20}, {.grow = 180}},
    {"a patch's whole body after the fallback grows nothing more",
     {Requested{1}, bytes(1, 20, 20, 50), Replanned{1, 180, "no ranges"}}, bytes(1, 200, 200, 220),
     {2, 1, 2, 590, 220}, {.fetched = 200, .fileProgress = 200.0 / 220.0, .totalProgress = 220.0 / 590.0}},
    // failures
    {"a failure before any request cancels the others", {}, failed(0, "disk full", false),
     {1, 0, 1, 410, 0}, {.startMore = true, .cancel = true, .abandon = true}, "disk full"},
    {"a failure while others run cuts them off and starts none", {Requested{0}, Requested{1}}, failed(0, "reset"),
     {1, 1, 1, 410, 0}, {.startMore = true, .cancel = true, .abandon = true}, "reset"},
    {"a failure after its body was received", {Requested{0}, Transferred{0}},
     Fetched{0, true, true, "dir0", fail(broken("replace failed"))},
     {1, 0, 1, 410, 0}, {.startMore = true, .cancel = true, .abandon = true}, "replace failed"},
    {"the first failure stays the pass's", {Requested{0}, Requested{1}, failed(0, "first")}, failed(1, "second"),
     {0, 0, 0, 410, 0}, {.startMore = true}, "first"},
    {"too slow ends the pass", {Requested{0}}, TooSlow{broken("downloads timed out")},
     {2, 1, 2, 410, 0}, {.cancel = true, .abandon = true}, "downloads timed out"},
    {"too slow after a failure changes nothing", {failed(0, "first", false)}, TooSlow{broken("timed out")},
     {1, 0, 1, 410, 0}, {}, "first"},
    // pause
    {"a pause cuts the transfers off and starts none", {Requested{0}}, Paused{},
     {2, 1, 2, 410, 0}, {.cancel = true}, nullptr, true},
    {"a second pause changes nothing", {Paused{}}, Paused{},
     {2, 0, 2, 410, 0}, {}, nullptr, true},
    {"a transfer cut off by a pause keeps what it fetched", {Requested{0}, Paused{}}, failed(0, "cancelled"),
     {1, 0, 1, 410, 0}, {.startMore = true, .cancel = true}, "cancelled", true},
};
// clang-format on

TEST(PassState, StepsAsTheTableSays) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    PassState s = started();
    // Effects of the setup events are dropped; only the last event's effects are compared.
    for (const PassEvent& e : c.before) (void)step(s, e);
    // Worked patch row: Replanned adds 180, so downloadTotal is 410 + 180 = 590. Adding 20 then
    // 200 gives runningTotal 220 and a total fraction of 220/590. Slot 1 is the shown file, so it
    // also reports 200/220.
    const PassEffects fx = step(s, c.event);
    EXPECT_EQ(countsOf(s), c.want);
    EXPECT_EQ(fx.startMore, c.fx.startMore);
    EXPECT_EQ(fx.cancel, c.fx.cancel);
    EXPECT_EQ(fx.abandon, c.fx.abandon);
    EXPECT_EQ(fx.restartSpeed, c.fx.restartSpeed);
    EXPECT_EQ(fx.fetched, c.fx.fetched);
    EXPECT_EQ(fx.grow, c.fx.grow);
    EXPECT_EQ(fx.fileProgress, c.fx.fileProgress);
    EXPECT_EQ(fx.totalProgress, c.fx.totalProgress);
    // No error and an expected nullptr both compare as "(none)".
    EXPECT_EQ(s.firstError ? s.firstError->text : std::string("(none)"), c.error ? c.error : "(none)");
    EXPECT_EQ(s.pausing, c.pausing);
    std::size_t starts = 0;
    while (startNext(s)) ++starts;
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(PassState, StartsAtMostTheTransfersAtOnceInOrder) {
  // Three empty slots, two at once: 0 and 1 start, then none. `shown` follows the last slot
  // started.
  PassState s = startState(std::vector<SlotBook>(3), 2, 0);
  EXPECT_EQ(startNext(s), 0u);
  EXPECT_EQ(startNext(s), 1u);
  EXPECT_EQ(startNext(s), std::nullopt);
  EXPECT_EQ(s.shown, 1u);
  (void)step(s, Transferred{0});
  // Transferred lowers running from 2 to 1, which frees a place for slot 2. pending stays 3
  // because nothing has landed.
  EXPECT_EQ(startNext(s), 2u);
  EXPECT_EQ(startNext(s), std::nullopt);  // none left
  EXPECT_EQ(s.pending, 3u);
}

TEST(PassState, JudgesSpeedOnlyWhileOnTheLineAndNotPausing) {
  PassState s = started();
  // No transfer has made its request yet, so onLine is 0 and there is no speed to judge.
  EXPECT_FALSE(judgingSpeed(s));
  (void)step(s, Requested{0});
  EXPECT_TRUE(judgingSpeed(s));
  (void)step(s, Paused{});
  EXPECT_FALSE(judgingSpeed(s));
}

TEST(PassState, RemembersTheFoldersOfTheFilesInPlaceOnly) {
  PassState s = started();
  (void)step(s, landed(0, false, false));
  (void)step(s, failed(1, "x"));
  // The landed file adds dir0; the failure's folder dir1 is not added.
  EXPECT_EQ(s.folders, (std::set<std::string>{"dir0"}));
}

struct OutcomeCase {
  const char* name;
  std::vector<PassEvent> events;  // from started()
  const char* error;              // nullptr: success
};
// clang-format off
const OutcomeCase kOutcomeCases[] = {
    {"files left when paused: paused", {Paused{}, landed(0, false, false), landed(1, false, false)}, "paused"},
    {"a failure while pausing: paused", {failed(0, "x", false), Paused{}, landed(1, false, false)}, "paused"},
    {"a failure: the first one", {failed(0, "first", false), failed(1, "second", false)}, "first"},
};
// clang-format on

TEST(PassState, EndsAsTheTableSays) {
  for (const OutcomeCase& c : kOutcomeCases) {
    SCOPED_TRACE(c.name);
    PassState s = started();
    for (const PassEvent& e : c.events) (void)step(s, e);
    // Each row ends with both started slots fetched. After a failure or pause startNext starts no
    // more, so pending reaches 0.
    ASSERT_TRUE(settled(s));
    const Status r = outcome(s);
    ASSERT_FALSE(r.has_value());
    // In the first row the pause comes while slot 2 has not started, so the pass reports "paused"
    // even though both started files landed.
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(PassState, EndsWellWhenEveryFileLandedEvenIfPausedAtTheEnd) {
  PassState s = started();
  // Each landed file frees a place that startNext fills, so all three slots start and land and
  // `next` reaches 3. The pause that follows finds nothing left to fetch, so the outcome is
  // success.
  for (std::size_t k = 0; k < 3; ++k) {
    (void)step(s, landed(k, false, false));
    (void)startNext(s);
  }
  (void)step(s, Paused{});
  ASSERT_TRUE(settled(s));
  EXPECT_TRUE(outcome(s).has_value());
}

}  // namespace
}  // namespace tarnwick::updater
