#pragma once

// The stages of an update pass (updateOnce), each a function with a value
// in and a value out:
//
//   readAndPlan   the manifest read and planned; the larger local files
//                 already queued for examination while it arrived
//   examine       what is on the disk of each planned file (each local file
//                 once; a pause or a quit ends it) and which of them to download
//   planFetches   which files are tried as patches, the bytes to fetch and
//                 to write (no index is fetched here: each patch is planned
//                 on its transfer thread as it starts)
//   preflight     whether they fit on the disk
//   transfer      the pool of transfer threads and the loop over their
//                 messages (its bookkeeping: PassState)
//   finish        the folders flushed, the last events, the result
//
// Private to the updater: the pass is the one caller.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/session.hpp"
#include "updater/pass_state.hpp"
#include "updater/patch.hpp"
#include "updater/plan.hpp"
#include "updater/transfer.hpp"
#include "updater/roots.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater::stages {

template <class... A>
void diag(const PassOptions& options, fmt::format_string<A...> f, A&&... args) {
  std::FILE* out = options.diag;
  if (!out) return;
  fmt::print(out, f, std::forward<A>(args)...);
  std::fputc('\n', out);
}

// Where the time before the first transfer goes, for the diagnostic lines.
struct PassTimes {
  TimePoint began{};
  TimePoint read{};     // the manifest read
  TimePoint planned{};  // and planned
  TimePoint examined{};
};

inline constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);

struct ManifestRead {
  Manifest manifest;
  Plan plan;
  // The larger files, queued as their entries were read.
  std::unique_ptr<Prober> prober;
  std::vector<std::size_t> queuedAs;  // of each entry read: its index in the prober, or kNotQueued
  PassTimes times;
};
Result<ManifestRead> readAndPlan(const Session& session, const std::string& manifestPath, const std::string& installDir,
                                 const PassOptions& options);

// Which prober result each planned file takes (kNotQueued for a file that
// is another's, `sameAs`), and the files still to queue: those the prober
// has not seen as planned. Pure: `queued(i)` is the request added at index i.
struct ProbeAssignment {
  std::vector<std::size_t> resultOf;  // aligned with Plan::files
  std::vector<ProbeRequest> rest;     // to add, in this order
  std::vector<std::size_t> restOf;    // of each: its planned file
  std::size_t examined = 0;           // local files examined
};
ProbeAssignment assignProbes(const Manifest& manifest, const Plan& plan, const std::vector<std::size_t>& queuedAs,
                             const std::function<const ProbeRequest&(std::size_t)>& queued);

struct Examined {
  Manifest manifest;
  Plan plan;
  Selection selection;
  std::vector<char> oldCopy;  // of each download: something is at its place
  std::string defaultRoot;  // the server's own files root
  // The files roots of entries without a url of their own: the manifest's
  // mirrors, then defaultRoot (shared by the transfer threads).
  std::shared_ptr<Roots> roots;
  PassTimes times;
  const PlannedFile& planned(std::size_t k) const { return plan.files[selection.downloads[k]]; }
  const FileEntry& entry(std::size_t k) const { return manifest.Files[planned(k).entry]; }
  std::size_t downloads() const { return selection.downloads.size(); }
};
// Fails with kPaused (or the quit's "context canceled") when the player
// paused (or the launcher quits) before every local file was examined.
Result<Examined> examine(ManifestRead read, const Session& session, const PassOptions& options);

// The job of download `k` (made as it starts: a manifest of 100,000 files
// needs no 100,000 of them at once).
DownloadJob jobFor(const Examined& ex, std::size_t k);

struct FetchPlan {
  // Of each download: tried as a patch (an index to trust, and an old copy
  // or a .part to build from), and its bytes in toFetch.
  std::vector<char> patch;
  std::vector<std::int64_t> counted;
  std::int64_t toFetch = 0;        // bytes to come from the network
  std::int64_t toWrite = 0;        // bytes to write beside the old files
  std::int64_t downloadTotal = 0;  // the bytes behind the total fraction
};
FetchPlan planFetches(const Examined& ex);

// Fails, with nothing touched, when the pass cannot fit on the disk or the player paused meanwhile.
Status preflight(const FetchPlan& fetches, const std::string& installDir, const PassOptions& options);

// The transfer threads of a pass and the channels to and from them; the
// threads end (after their current task) when it goes.
class TransferPool {
 public:
  TransferPool(const Examined& ex, const FetchPlan& fetches, const PassOptions& options);
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs every download on the pool, announcing them in manifest order and
// turning their progress into events, until each has landed or the pass is
// cut off.
PassState transfer(TransferPool& pool, const Examined& ex, const FetchPlan& fetches, const Session& session,
                   TransferReporter& reporter, const PassOptions& options);

// Flushes the folders of the files replaced, sends the last events and
// returns the pass's result.
Status finish(TransferPool& pool, const PassState& state, const Session& session, TransferReporter& reporter,
              const std::string& installDir, const PassOptions& options);

}  // namespace tarnwick::updater::stages
