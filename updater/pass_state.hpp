#pragma once

// The bookkeeping of an update pass's transfers: which have started, which
// are on the network, which are still to land, the byte totals behind the
// progress fractions, the first failure and the pause. One value and one
// transition function over what the transfer threads report, so that every
// counter moves in one place and a table of rows tests it (pass_state_test).
// The pass applies the effects (events, cancelling, the speed watch); the
// state does no I/O.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater {

// What the transfer threads tell the pass, each about the download at `slot`.
// The transfer's first request is made: it is on the network from here.
struct Requested {
  std::size_t slot;
};
struct Progressed {
  std::size_t slot;
  Received got;
};
// The body is complete and verified; its flush and replace go on.
struct Transferred {
  std::size_t slot;
};
// A patch gave way to a whole download: the pass fetches `bytes` more than planned.
struct Replanned {
  std::size_t slot;
  std::int64_t bytes;
  std::string why;
};
struct Fetched {
  std::size_t slot;
  bool requested;      // Requested was sent before
  bool transferred;    // Transferred was sent before
  std::string folder;  // of the target, replaced when the result is a success
  Status result;
};
// A folder's entries are flushed.
struct Flushed {};
using Message = std::variant<Requested, Progressed, Transferred, Replanned, Fetched, Flushed>;

// What the pass itself adds: the player paused, or all the transfers
// together stayed below the low-speed floor.
struct Paused {};
struct TooSlow {
  Error error;
};
using PassEvent = std::variant<Requested, Progressed, Transferred, Replanned, Fetched, Flushed, Paused, TooSlow>;

// One download of the pass as the loop counts it.
struct SlotBook {
  std::int64_t size = 0;     // the manifest's size, never negative
  bool patch = false;        // planned as a patch
  std::int64_t counted = 0;  // its bytes in the fetch total (whole downloads)
  std::int64_t fetched = 0;  // bytes it fetched from the network so far
  bool wentWhole = false;    // a patch that gave way to the whole file
};

struct PassState {
  std::size_t transfers = 1;    // at most at once on the network
  std::vector<SlotBook> slots;  // the downloads, in the order they start
  std::size_t next = 0;         // the next slot to start
  std::size_t running = 0;      // transfers started and not yet received whole
  std::size_t onLine = 0;       // of those, the ones that have made their request
  std::size_t pending = 0;      // files started and not yet in place or failed
  std::size_t shown = 0;        // the file named by the last status
  std::int64_t downloadTotal = 0;  // the bytes behind the total fraction
  std::int64_t runningTotal = 0;   // of those, done so far
  double shownTotal = 0;  // the last total fraction sent: a patch that falls back grows the total
  std::optional<Error> firstError;
  bool pausing = false;
  std::set<std::string> folders;  // of the files replaced, flushed at the end
};

// What the pass does after a transition.
struct PassEffects {
  bool startMore = false;     // a transfer's place came free
  bool cancel = false;        // cut off every transfer still running
  bool abandon = false;       // what the cut-off transfers leave goes, unless resumable
  bool restartSpeed = false;  // a local copy: the speed is judged afresh
  std::int64_t fetched = 0;   // bytes just fetched from the network
  std::int64_t grow = 0;      // more to fetch than planned
  std::optional<double> fileProgress;
  std::optional<double> totalProgress;
  bool operator==(const PassEffects&) const = default;
};

// The state at the start of the transfers: `slots` in the order they start,
// `downloadTotal` the bytes behind the total fraction.
PassState startState(std::vector<SlotBook> slots, std::size_t transfers, std::int64_t downloadTotal);

// The transition: `s` moves on by `e`, and the pass does what it returns.
PassEffects step(PassState& s, const PassEvent& e);

// Starts the next download when its turn has come (no failure, no pause, a
// free place, one left); its slot, none otherwise.
std::optional<std::size_t> startNext(PassState& s);

// True while the speed of the transfers means something: one is on the
// network and the pass is not pausing.
bool judgingSpeed(const PassState& s);

// The files are all landed (or the pass is cut off and every one has ended).
inline bool settled(const PassState& s) { return s.pending == 0; }

// The pass's result once settled: paused while files were left to fetch,
// else the first failure, else success.
Status outcome(const PassState& s);

}  // namespace tarnwick::updater
