/*
 * Tests the retry loop of driveUpdate with scripted passes and recorded waits in place of the
 * network and the clock, and the pause handling of UpdateFromManifest against an address where
 * nothing answers. ScriptedPass fails its first `failures` calls with numbered errors;
 * RecordedWaits records each wait it is asked for and reports whether that wait ran in full;
 * LogLines captures log output for as long as it lives. kSteady fixes the clock and the random
 * draw, so expected waits follow the schedule: 2 s, 5 s and 10 s. Each test checks the passes run,
 * the waits asked for, the shell statuses and the log messages.
 */
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "updater/plan.hpp"
#include "updater/test_support.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// No jitter: each wait is the schedule's (or the server's) own.
const RetrySeams kSteady{[] { return std::chrono::system_clock::time_point{}; }, [] { return 0.0; }};
// The shared prefix of ScriptedPass's errors; tests append "N broke" for the Nth call.
const std::string kBroke = "Get \"http://h/client/manifest.php\": pass ";

// A pass that fails a given number of times, then succeeds.
struct ScriptedPass {
  int failures = 0;
  int calls = 0;
  // The function captures this, so the ScriptedPass must outlive every use of it.
  PassFn fn() {
    return [this]() -> Status {
      ++calls;
      if (calls <= failures) return failf("Get \"http://h/client/manifest.php\": pass {} broke", calls);
      return {};
    };
  }
};

struct RecordedWaits {
  std::vector<std::chrono::milliseconds> waits;
  // When false, every wait reports that it was cut short, which ends driveUpdate's loop.
  bool full = true;
  WaitFn fn() {
    return [this](const Context&, std::chrono::milliseconds d) {
      waits.push_back(d);
      return full;
    };
  }
};

struct LogLines {
  std::vector<std::string> lines;
  // lines is declared first, so it exists before the capture starts and outlives it, since members
  // are destroyed in reverse order.
  log::Capture capture{[this](std::string_view l) { lines.emplace_back(l); }};
};

// The record without its "YYYY/MM/DD HH:MM:SS " stamp.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto l : lines) {
    // The stamp "YYYY/MM/DD HH:MM:SS " is 10 + 1 + 8 + 1 = 20 characters; lines of 20 characters
    // or fewer are kept whole.
    if (l.size() > 20) l = l.substr(20);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  return out;
}

TEST(DriveUpdate, AFirstPassThatSucceedsNeedsNothingElse) {
  TestApp t;
  LogLines log;
  ScriptedPass pass;
  RecordedWaits waits;
  EXPECT_TRUE(driveUpdate(t.session, t.selfUpdateDone, pass.fn(), waits.fn(), kSteady));
  EXPECT_EQ(pass.calls, 1);
  EXPECT_TRUE(waits.waits.empty());
  EXPECT_TRUE(t.shell.statuses().empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(DriveUpdate, RetriesOnTheScheduleUntilAPassSucceeds) {
  TestApp t;
  LogLines log;
  ScriptedPass pass{1};
  RecordedWaits waits;
  EXPECT_TRUE(driveUpdate(t.session, t.selfUpdateDone, pass.fn(), waits.fn(), kSteady));
  EXPECT_EQ(pass.calls, 2);
  // One failure means one wait, the schedule's first entry of 2 s.
  EXPECT_EQ(waits.waits, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(t.shell.statuses(), std::vector<std::string>{"Retrying 1/3"});
  EXPECT_EQ(messages(log.lines), std::vector<std::string>{"Update attempt 1 failed: " + kBroke + "1 broke"});
}

TEST(DriveUpdate, FourFailuresReturnTheLastError) {
  TestApp t;
  LogLines log;
  // Ten failures is more than the loop allows, so every pass fails: one first pass plus three
  // retries gives 4 calls.
  ScriptedPass pass{10};
  RecordedWaits waits;
  auto r = driveUpdate(t.session, t.selfUpdateDone, pass.fn(), waits.fn(), kSteady);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kBroke + "4 broke");
  EXPECT_EQ(pass.calls, 4);
  EXPECT_EQ(waits.waits, (std::vector<std::chrono::milliseconds>{2s, 5s, 10s}));
  EXPECT_EQ(t.shell.statuses(), (std::vector<std::string>{"Retrying 1/3", "Retrying 2/3", "Retrying 3/3"}));
  EXPECT_EQ(messages(log.lines), (std::vector<std::string>{
                                     "Update attempt 1 failed: " + kBroke + "1 broke",
                                     "Update attempt 2 failed: " + kBroke + "2 broke",
                                     "Update attempt 3 failed: " + kBroke + "3 broke",
                                     "Update attempt 4 failed: " + kBroke + "4 broke",
                                 }));
}

TEST(DriveUpdate, ARefusedManifestIsNotFetchedAgain) {
  TestApp t;
  LogLines log;
  int calls = 0;
  RecordedWaits waits;
  auto r = driveUpdate(
      t.session, t.selfUpdateDone,
      [&]() -> Status {
        ++calls;
        // The error carries manifestRefused(), which classifies as kind server with no retry, so
        // the loop returns after one pass.
        return std::unexpected(Error("manifest entries a and a/b clash: a is a file and a folder", manifestRefused()));
      },
      waits.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(waits.waits.empty());
  EXPECT_TRUE(t.shell.statuses().empty());
  EXPECT_EQ(
      messages(log.lines),
      (std::vector<std::string>{"Update attempt 1 failed: manifest entries a and a/b clash: a is a file and a folder",
                                "Update not retried: a failure of kind server"}));
}

TEST(DriveUpdate, APausedPassSettlesAtOnceWithoutRetryOrFailureStatus) {
  TestApp t;
  LogLines log;
  int calls = 0;
  RecordedWaits waits;
  auto r = driveUpdate(
      t.session, t.selfUpdateDone,
      [&]() -> Status {
        ++calls;
        // A paused result returns before classification, so no "attempt failed" line is logged.
        return fail(std::string(kPaused));
      },
      waits.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "paused");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(waits.waits.empty());
  EXPECT_TRUE(t.shell.statuses().empty());
  EXPECT_EQ(messages(log.lines), std::vector<std::string>{"Update paused"});
}

TEST(UpdateFromManifest, APauseDuringTheWaitBetweenPassesSettlesAsPaused) {
  TestApp t;
  // Port 1 on the local host: every pass fails with a transport error, which is retried.
  settings::overrideServerBaseURL("http://127.0.0.1:1");  // nothing listens: every pass fails
  CancelSource pause;
  PassOptions opts = t.pass;
  opts.pause = pause.context();
  std::thread pauser([&] {
    // Once the first retry is announced, the driver is waiting.
    while (t.shell.statuses().empty()) std::this_thread::sleep_for(5ms);
    pause.cancel();
  });
  auto r = UpdateFromManifest(t.session, t.selfUpdateDone, "/client/manifest.php", "/nonexistent", opts);
  pauser.join();
  settings::overrideServerBaseURL("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "paused");
  // The pause ends the wait early but reports it as full; the next pass sees the pause, fails with
  // kPaused, and that result is returned without a second retry.
  EXPECT_EQ(t.shell.statuses(), std::vector<std::string>{"Retrying 1/3"});
}

TEST(DriveUpdate, AnEndedContextStopsRetryingWithThePassError) {
  TestApp t;
  ScriptedPass pass{10};
  RecordedWaits waits;
  // With the session's context ended, the loop returns the first pass's error before it emits any
  // status or asks for a wait.
  t.shell.cancel();
  auto r = driveUpdate(t.session, t.selfUpdateDone, pass.fn(), waits.fn(), kSteady);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kBroke + "1 broke");
  EXPECT_TRUE(waits.waits.empty());
  EXPECT_TRUE(t.shell.statuses().empty());
}

TEST(DriveUpdate, AWaitCutShortReturnsThePassError) {
  TestApp t;
  ScriptedPass pass{10};
  RecordedWaits waits;
  // The status is emitted before the wait, so one "Retrying 1/3" shows up even though no second
  // pass runs.
  waits.full = false;
  auto r = driveUpdate(t.session, t.selfUpdateDone, pass.fn(), waits.fn(), kSteady);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kBroke + "1 broke");
  EXPECT_EQ(pass.calls, 1);
  EXPECT_EQ(t.shell.statuses(), std::vector<std::string>{"Retrying 1/3"});
}

TEST(DriveUpdate, WaitsForTheSelfUpdateGateFirst) {
  testing::RecordingShell shell;
  Gate selfUpdateDone;  // still open
  std::atomic<int> calls{0};
  auto done = std::async(std::launch::async, [&] {
    return driveUpdate(
        Session::of(shell), selfUpdateDone,
        [&]() -> Status {
          ++calls;
          return {};
        },
        [](const Context&, std::chrono::milliseconds) { return true; });
  });
  // Still pending after 100 ms, with no pass run: driveUpdate is blocked on the open gate.
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(calls.load(), 0);
  selfUpdateDone.close();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(shell.events().empty());
}

TEST(DriveUpdate, EventsBeforeStartupAreDroppedAndThePassGoesOn) {
  Gate selfUpdateDone;
  selfUpdateDone.close();
  ScriptedPass pass{1};
  RecordedWaits waits;
  // An empty Session has no shell, so "Retrying 1/3" is dropped, yet the second pass still runs
  // and succeeds.
  EXPECT_TRUE(driveUpdate(Session{}, selfUpdateDone, pass.fn(), waits.fn(), kSteady));
  EXPECT_EQ(pass.calls, 2);
}

TEST(CheckUpdates, PlaysFourStatusesAndAHundredAndOneFractions) {
  TestApp t;
  std::vector<std::chrono::milliseconds> sleeps;
  // Sleeps are recorded instead of slept: 4 statuses of 600 ms plus 101 fractions of 20 ms is 105
  // sleeps, 2400 + 2020 = 4420 ms.
  auto texts = CheckUpdates(t.session, [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  const std::vector<std::string> want = {"Checking updates...", "Downloading client.bin", "Verifying files...",
                                         "Ready to start"};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(t.shell.statuses(), want);
  auto fractions = t.shell.values("update:totalProgress");
  ASSERT_EQ(fractions.size(), 101u);
  EXPECT_EQ(fractions.front(), 0.0);
  // 37.0 / 100.0 rounds to the same double as the literal 0.37, so exact equality holds.
  EXPECT_EQ(fractions[37], 0.37);
  EXPECT_EQ(fractions.back(), 1.0);
  ASSERT_EQ(sleeps.size(), 105u);
  std::chrono::milliseconds total{0};
  for (auto d : sleeps) total += d;
  EXPECT_EQ(total, 4420ms);
  // every status comes before every fraction
  auto events = t.shell.events();
  // Events 0 to 3 are the four statuses and event 4 is the first fraction.
  EXPECT_EQ(events[3].first, "update:status");
  EXPECT_EQ(events[4].first, "update:totalProgress");
}

}  // namespace
}  // namespace tarnwick::updater
