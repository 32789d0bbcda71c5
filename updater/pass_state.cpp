#include "updater/pass_state.hpp"

#include <algorithm>

#include "updater/plan.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

PassEffects progressed(PassState& s, const Progressed& p) {
  PassEffects fx;
  if (p.got.local) {
    // A patch copying its old copy is no stuck transfer: the speed is judged afresh after it.
    fx.restartSpeed = true;
    return fx;
  }
  SlotBook& slot = s.slots[p.slot];
  if (!p.got.kept) {
    // A body from its first byte: the kept bytes were not taken (the server
    // sent the whole file) or did not verify; all of it comes now. (A patch
    // that gives way to the whole file says so itself: Replanned.)
    if (p.got.received == p.got.added && !slot.patch) {
      if (const std::int64_t needed = addBytes(slot.fetched, slot.size); needed > slot.counted) {
        fx.grow = needed - slot.counted;
        slot.counted = needed;
      }
    }
    slot.fetched += p.got.added;
    fx.fetched = p.got.added;
  }
  s.runningTotal += p.got.added;
  if (p.slot == s.shown && p.got.expected > 0)
    fx.fileProgress = static_cast<double>(p.got.received) / static_cast<double>(p.got.expected);
  if (s.downloadTotal > 0) {
    s.shownTotal = std::max(s.shownTotal, static_cast<double>(s.runningTotal) / static_cast<double>(s.downloadTotal));
    fx.totalProgress = std::min(s.shownTotal, 1.0);
  }
  return fx;
}

PassEffects fetched(PassState& s, const Fetched& f) {
  PassEffects fx;
  --s.pending;
  if (!f.transferred) --s.running;
  if (f.requested && !f.transferred) --s.onLine;
  if (!f.result) {
    if (!s.firstError) {
      // The first failure ends the pass: the others are cut off.
      s.firstError = f.result.error();
      fx.abandon = !s.pausing;
      fx.cancel = true;
    }
  } else {
    s.folders.insert(f.folder);
  }
  fx.startMore = true;
  return fx;
}

}  // namespace

PassState startState(std::vector<SlotBook> slots, std::size_t transfers, std::int64_t downloadTotal) {
  PassState s;
  s.slots = std::move(slots);
  s.transfers = std::max<std::size_t>(transfers, 1);
  s.downloadTotal = downloadTotal;
  return s;
}

PassEffects step(PassState& s, const PassEvent& e) {
  return std::visit(Overloaded{
                        [&](const Requested&) {
                          ++s.onLine;
                          return PassEffects{};
                        },
                        [&](const Progressed& p) { return progressed(s, p); },
                        [&](const Replanned& r) {
                          s.downloadTotal += r.bytes;
                          s.slots[r.slot].wentWhole = true;
                          return PassEffects{.grow = r.bytes};
                        },
                        [&](const Transferred&) {
                          --s.running;
                          --s.onLine;
                          return PassEffects{.startMore = true};
                        },
                        [&](const Fetched& f) { return fetched(s, f); },
                        [&](const Flushed&) { return PassEffects{}; },
                        [&](const Paused&) {
                          // Cut off like a failure, but what the transfers fetched stays for the next pass.
                          if (s.pausing) return PassEffects{};
                          s.pausing = true;
                          return PassEffects{.cancel = true};
                        },
                        [&](const TooSlow& t) {
                          if (s.firstError) return PassEffects{};
                          s.firstError = t.error;
                          return PassEffects{.cancel = true, .abandon = true};
                        },
                    },
                    e);
}

std::optional<std::size_t> startNext(PassState& s) {
  if (s.firstError || s.pausing || s.running >= s.transfers || s.next >= s.slots.size()) return std::nullopt;
  s.shown = s.next;
  ++s.running;
  ++s.pending;
  return s.next++;
}

bool judgingSpeed(const PassState& s) { return s.onLine > 0 && !s.pausing; }

Status outcome(const PassState& s) {
  // Paused with files still to fetch: the kept parts resume on the next pass.
  if (s.pausing && (s.firstError || s.next < s.slots.size())) return fail(std::string(kPaused));
  if (s.firstError) return fail(*s.firstError);
  return {};
}

}  // namespace tarnwick::updater
