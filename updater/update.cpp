#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/url.hpp"
#include "updater/low_speed.hpp"
#include "updater/patch.hpp"
#include "updater/plan.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

template <class... A>
void diag(const PassOptions& options, fmt::format_string<A...> f, A&&... args) {
  std::FILE* out = options.diag;
  if (!out) return;
  fmt::print(out, f, std::forward<A>(args)...);
  std::fputc('\n', out);
}

// A queue between threads: any number of senders, one or more receivers.
template <class T>
class Channel {
 public:
  void send(T v) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
  }
  // Waits up to `d` for a value; none at the time-out or once closed and empty.
  std::optional<T> receive(std::chrono::milliseconds d = std::chrono::milliseconds::max()) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || !q_.empty(); };
    if (d == std::chrono::milliseconds::max())
      cv_.wait(lock, ready);
    else
      cv_.wait_for(lock, d, ready);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// What the pass hands its transfer threads.
struct FetchFile {
  std::size_t slot;  // index into the download list
  DownloadJob job;
  const PatchPlan* patch = nullptr;  // built from the old copy; null: fetched whole
};
struct FlushFolder {
  std::string dir;
};
using Task = std::variant<FetchFile, FlushFolder>;

// What the transfer threads tell the pass.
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
struct Flushed {};
using Message = std::variant<Requested, Progressed, Transferred, Replanned, Fetched, Flushed>;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// C++20 deduces this by itself; the guide keeps older analysers reading it.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Finished files whose flush and replace may wait for the disk while the
// next transfers already run: a flush waits for the disk, and a transfer
// slot held through it would leave the network idle.
constexpr std::size_t kCommitting = 4;

// Entries from this size up are examined while the manifest is still read
// (1 MiB: a digest of half a millisecond and more).
constexpr std::int64_t kProbeWhileReadingMin = 1 << 20;

// How often the pass looks at the App context while its transfers run.
constexpr std::chrono::milliseconds kContextPoll{50};

// The nearest folder of `p` (itself included) that exists: a first install
// has no install folder yet, but the disk it will live on has free space.
std::string existingFolder(std::string p) {
  for (int i = 0; i < 256; ++i) {
    if (auto st = fs::stat(p); st && st->isDir) return p;
    std::string up = path::dir(p);
    if (up == p) break;
    p = std::move(up);
  }
  return p;
}

}  // namespace

Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir) {
  return updateOnce(session, manifestPath, installDir, PassOptions{});
}

Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir,
                  const PassOptions& options) {
  // Where the time before the first transfer goes, for the diagnostic line.
  const TimePoint began = options.clock();
  TimePoint readAt = began, plannedAt = began;
  // The larger local files are examined while the manifest still arrives:
  // each such entry goes to the prober as soon as it is read, and their
  // digests (most of an up-to-date pass) run on every core while the rest of
  // the manifest is fetched, read and planned. The smaller ones follow once
  // the plan is made: 100,000 of them handed over one by one held the
  // manifest's reader back more than it saved. Nothing found counts before
  // the plan: the prober only reads files.
  Prober prober;
  constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
  std::vector<std::size_t> queuedAs;  // of each entry read: its index in the prober
  // Joined as the plan joins them, so a result matches its planned file by path.
  const LocalPaths toLocal(installDir);
  const auto onEntry = [&](const FileEntry& e) {
    const bool early = e.Size >= kProbeWhileReadingMin && !skippable(e.Path);
    queuedAs.push_back(early ? prober.add(ProbeRequest{toLocal(e.Path), e.Size}) : kNotQueued);
  };
  // A manifest the plan refuses is not accepted: the signed record stays.
  std::optional<Plan> plan;
  const auto accept = [&](const Manifest& m) -> Status {
    readAt = options.clock();
    diag(options, "Manifest OK. base_url: {}", m.BaseURL);
    auto planned = planPass(m, installDir);
    if (!planned) return fail(planned.error());
    plan = std::move(*planned);
    plannedAt = options.clock();
    // The lines of the entries left alone, in manifest order (the plan has
    // refused any unsafe path by now).
    for (const FileEntry& e : m.Files)
      if (skippable(e.Path)) diag(options, "Skip: {}", e.Path);
    return {};
  };
  auto fetched = fetchManifest(session.ctx, manifestPath, accept, onEntry);
  if (!fetched) return fail(fetched.error());
  Manifest manifest = std::move(*fetched);
  const std::string defaultRoot = std::string(settings::serverBaseURL()) + "/client/files/";

  // Each local file counts once, however many entries name it. A planned
  // file takes what the prober found for its entry; the others (the smaller
  // ones, and any the prober did not see as planned: a manifest whose
  // "files" came twice) join the threads still at work.
  std::vector<std::size_t> resultOf(plan->files.size(), kNotQueued);
  std::vector<ProbeRequest> rest;
  std::vector<std::size_t> restOf;
  std::size_t examinedCount = 0;
  for (std::size_t k = 0; k < plan->files.size(); ++k) {
    const PlannedFile& f = plan->files[k];
    if (f.sameAs) continue;
    ++examinedCount;
    const std::int64_t size = manifest.Files[f.entry].Size;
    const std::size_t at = f.entry < queuedAs.size() ? queuedAs[f.entry] : kNotQueued;
    if (at != kNotQueued && prober.file(at).localPath == f.local && prober.file(at).size == size) {
      resultOf[k] = at;
    } else {
      rest.push_back(ProbeRequest{f.local, size});
      restOf.push_back(k);
    }
  }
  const std::size_t first = prober.add(rest);
  for (std::size_t j = 0; j < restOf.size(); ++j) resultOf[restOf[j]] = first + j;
  prober.finish();
  std::vector<Probe> probes(plan->files.size());
  for (std::size_t k = 0; k < plan->files.size(); ++k)
    if (resultOf[k] != kNotQueued) probes[k] = prober.take(resultOf[k]);
  const Selection sel = selectDownloads(manifest, *plan, probes);
  const TimePoint examined = options.clock();
  auto secs = [](TimePoint a, TimePoint b) { return std::chrono::duration<double>(b - a).count(); };
  diag(options, "Examined {} local files, {} to fetch: manifest {:.3f} s, plan {:.3f} s, local files {:.3f} s",
       examinedCount, sel.downloads.size(), secs(began, readAt), secs(readAt, plannedAt), secs(plannedAt, examined));

  if (sel.downloads.empty()) {
    session.emit("update:status", "Up to date");
    session.emit("update:totalProgress", 1.0);
    diag(options, "No files to download.");
    return {};
  }

  // Jobs are made as they start: a manifest of 100,000 files needs no
  // 100,000 of them at once.
  auto makeJob = [&](std::size_t k) {
    const PlannedFile& f = plan->files[sel.downloads[k]];
    const FileEntry& e = manifest.Files[f.entry];
    DownloadJob job;
    job.url = e.URL.empty() ? buildFileURL(manifest.BaseURL, e.Path, defaultRoot) : url::escapeAddress(e.URL);
    job.target = f.local;
    job.part = f.partPath();
    job.resume = f.resumePath();
    job.expectedSize = e.Size;
    job.maxBytes = std::max<std::int64_t>(e.Size, 0);
    job.expectedSha = e.SHA256;
    job.mismatchText = "checksum mismatch for " + e.Path;
    job.syncDir = false;  // each folder once, at the end
    return job;
  };
  // Files with a chunk index are patched from their old copy where one is
  // on the disk: the plan says what each will really fetch.
  std::vector<std::optional<PatchPlan>> patches(sel.downloads.size());
  std::int64_t patchedSavings = 0;  // manifest bytes that patches do not fetch
  {
    const Requester indexRequest = sharedRequester(session.ctx);
    for (std::size_t k = 0; k < sel.downloads.size(); ++k) {
      // Cutting a large old copy takes a few seconds: a pause or a quit is seen between files.
      if (options.pause.done() || session.ctx.done()) break;
      const FileEntry& e = manifest.Files[plan->files[sel.downloads[k]].entry];
      // The publisher chose which files get an index; below 1 MiB a patch can never pay for its round trips.
      if (e.Chunks.empty() || e.Size < kResumeMin) continue;
      const DownloadJob job = makeJob(k);
      auto planned = planPatch(indexRequest, job, chunkIndexURL(settings::serverBaseURL(), e.SHA256), e.Chunks);
      if (!planned) {
        diag(options, "Patch: {}: the whole file ({})", e.Path, planned.error().text);
        continue;
      }
      diag(options, "Patch: {}: {} to fetch in {} range(s), {} reused from the old copy, {} kept from an earlier try",
           e.Path, planned->fetchBytes, planned->ranges, planned->reusedBytes, planned->kept);
      patchedSavings += e.Size - planned->fetchBytes;
      patches[k] = std::move(*planned);
    }
  }
  std::int64_t toFetch = 0;  // bytes to come from the network
  std::int64_t toWrite = 0;  // bytes to write beside the old files
  // Of each download: its bytes in toFetch, and those fetched so far.
  std::vector<std::pair<std::int64_t, std::int64_t>> planned(sel.downloads.size());
  for (std::size_t k = 0; k < sel.downloads.size(); ++k) {
    const std::int64_t size = std::max<std::int64_t>(manifest.Files[plan->files[sel.downloads[k]].entry].Size, 0);
    if (patches[k]) {
      // The new temporary file is written in full, whatever comes from where.
      toFetch = addBytes(toFetch, patches[k]->fetchBytes);
      toWrite = addBytes(toWrite, size - patches[k]->kept);
      continue;
    }
    const std::int64_t kept = size >= kResumeMin ? resumableBytes(makeJob(k)) : 0;  // always below size
    toFetch = addBytes(toFetch, size - kept);
    toWrite = addBytes(toWrite, size - kept);
    planned[k].first = size - kept;
  }
  // Before the first download: a pass that cannot fit fails with nothing
  // touched. When the free space cannot be learnt, the writes will tell.
  if (options.freeSpace) {
    if (auto free = options.freeSpace(existingFolder(installDir)))
      if (auto fits = checkDiskSpace(toWrite, *free); !fits) return fits;
  }
  if (options.pause.done()) return fail(std::string(kPaused));
  diag(options, "Preflight {:.3f} s: {} files, {} bytes to fetch", secs(examined, options.clock()),
       sel.downloads.size(), toFetch);

  // The transfers run on threads of their own; this thread announces them in
  // manifest order, turns their progress into events and ends the pass.
  Channel<Task> tasks;
  Channel<Message> messages;
  CancelSource cancel;
  std::atomic<bool> abandoned{false};
  // The pass judges the speed of all its transfers together (below), never
  // each on its own: a slow line shared by six would fail every one of them.
  const Requester request = [shared = sharedRequester(cancel.context())](const std::string& url,
                                                                         http::RequestOptions opts) {
    opts.lowSpeedCheck = false;
    return shared(url, opts);
  };
  const std::size_t transfers = std::clamp<std::size_t>(options.transfers, 1, sel.downloads.size());
  const std::size_t threads = std::min(transfers + kCommitting, sel.downloads.size());
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      if (options.onTransferThread) options.onTransferThread();
      while (auto task = tasks.receive()) {
        std::visit(Overloaded{
                       [&](FetchFile& f) {
                         DownloadJob& job = f.job;
                         bool transferred = false;
                         bool requested = false;
                         // Until its request the transfer waits on this machine (a free
                         // thread, a kept part read back), not on the line.
                         const Requester onNetwork = [&](const std::string& url, const http::RequestOptions& opts) {
                           if (!std::exchange(requested, true)) messages.send(Requested{f.slot});
                           return request(url, opts);
                         };
                         job.onVerified = [&] {
                           transferred = true;
                           messages.send(Transferred{f.slot});
                         };
                         const ProgressFn onProgress = [&](const Received& r) {
                           messages.send(Progressed{f.slot, r});
                           // The next read of this transfer waits while the shared limit is spent.
                           if (!r.kept && !r.local && options.limiter)
                             (void)options.limiter->take(cancel.context(), r.added);
                         };
                         const WholeFn onWhole = [&](const std::string& why, std::int64_t fetched) {
                           // What the plan still had to fetch gives way to the whole file.
                           messages.send(Replanned{f.slot, job.expectedSize - (f.patch->fetchBytes - fetched), why});
                         };
                         auto got = f.patch
                                        ? runPatch(onNetwork, job, *f.patch, onProgress, onWhole, options.replaceSleep)
                                        : runDownload(onNetwork, job, onProgress, options.replaceSleep);
                         if (!got && abandoned.load() && !f.patch && resumableBytes(job) == 0) {
                           // Cut off by another file's failure: what no later pass can
                           // resume goes; a resumable .part stays with its note, and a
                           // patch's (verified chunks from the start) stays for the next patch.
                           (void)fs::remove(job.part);
                           (void)fs::remove(job.resume);
                         }
                         messages.send(Fetched{f.slot, requested, transferred, path::dir(job.target),
                                               got ? Status{} : Status(fail(got.error()))});
                       },
                       [&](const FlushFolder& d) {
                         // Best effort, as in atomicReplace: the files are in place either way.
                         (void)fs::syncDir(d.dir);
                         messages.send(Flushed{});
                       },
                   },
                   *task);
      }
    });
  }
  struct StopPool {
    Channel<Task>& tasks;
    ~StopPool() { tasks.close(); }
  } stopPool{tasks};

  std::int64_t downloadTotal = sel.total - patchedSavings;
  std::vector<bool> wentWhole(sel.downloads.size());  // patches that gave way to whole downloads
  auto entryOf = [&](std::size_t k) -> const FileEntry& { return manifest.Files[plan->files[sel.downloads[k]].entry]; };
  std::int64_t runningTotal = 0;
  double shownTotal = 0;  // the last total fraction sent: a patch that falls back grows the total
  std::size_t next = 0;
  std::size_t running = 0;  // transfers started and not yet received whole
  std::size_t onLine = 0;   // of those, the ones that have made their request
  std::size_t pending = 0;  // files not yet in place or failed
  std::size_t shown = 0;    // the file named by the last status
  std::optional<Error> firstError;
  bool pausing = false;
  std::set<std::string> folders;
  // Only bytes fetched now count: a resumed file's kept bytes are not in toFetch.
  TransferReporter transfer(session, toFetch, options.clock);
  transfer.tick();
  FetchingNames names;  // what the progress line names
  auto startMore = [&] {
    while (!firstError && !pausing && running < transfers && next < sel.downloads.size()) {
      const FileEntry& e = manifest.Files[plan->files[sel.downloads[next]].entry];
      DownloadJob job = makeJob(next);
      session.emit("update:status", "Downloading " + e.Path);
      diag(options, "Downloading: {} -> {}", job.url, job.target);
      shown = next;
      names.start(next, e.Path, patches[next] ? patches[next]->fetchBytes : planned[next].first);
      tasks.send(FetchFile{next, std::move(job), patches[next] ? &*patches[next] : nullptr});
      ++next;
      ++running;
      ++pending;
    }
  };
  LowSpeedWatch speed(http::limits().lowSpeedTime, LowSpeedWatch::Clock::now());
  auto judgeSpeed = [&] {
    const auto now = LowSpeedWatch::Clock::now();
    // Nothing is judged while no transfer is on the network, while the
    // player's limit holds them back (its bucket repays a burst of reads
    // with a wait), or once paused.
    if (onLine == 0 || pausing || (options.limiter && options.limiter->holding())) {
      speed.restart(now);
      return;
    }
    const std::int64_t floor =
        lowSpeedFloor(http::limits().lowSpeedLimit, options.limiter ? options.limiter->limit() : 0);
    if (!firstError && speed.tooSlow(now, floor)) {
      firstError = Error(fmt::format("downloads timed out: all together slower than {} bytes/s for {} s", floor,
                                     http::limits().lowSpeedTime.count()));
      abandoned.store(true);
      cancel.cancel();
    }
  };
  startMore();
  while (pending > 0) {
    auto msg = messages.receive(kContextPoll);
    if (!pausing && options.pause.done()) {
      // Cut off like a failure, but what the transfers fetched stays for the next pass.
      pausing = true;
      cancel.cancel();
    }
    transfer.tick();
    judgeSpeed();
    if (!msg) {
      if (session.ctx.done()) cancel.cancel();
      continue;
    }
    std::visit(Overloaded{
                   [&](const Requested&) { ++onLine; },
                   [&](const Progressed& p) {
                     if (p.got.local) {
                       // A patch copying its old copy is no stuck transfer: the speed is judged afresh after it.
                       speed.restart(LowSpeedWatch::Clock::now());
                       return;
                     }
                     if (!p.got.kept) {
                       auto& [counted, fetched] = planned[p.slot];
                       // A body from its first byte: the kept bytes were not taken (the
                       // server sent the whole file) or did not verify; all of it comes now.
                       // (A patch that gives way to the whole file says so itself: Replanned.)
                       if (p.got.received == p.got.added && !patches[p.slot]) {
                         const std::int64_t size =
                             std::max<std::int64_t>(manifest.Files[plan->files[sel.downloads[p.slot]].entry].Size, 0);
                         if (const std::int64_t needed = addBytes(fetched, size); needed > counted) {
                           transfer.grow(needed - counted);
                           counted = needed;
                         }
                       }
                       fetched += p.got.added;
                       transfer.fetched(p.got.added);
                       names.fetched(p.slot, p.got.added);
                     }
                     if (!p.got.kept) speed.add(p.got.added);
                     runningTotal += p.got.added;
                     if (p.slot == shown && p.got.expected > 0)
                       session.emit("update:fileProgress",
                                    static_cast<double>(p.got.received) / static_cast<double>(p.got.expected));
                     if (downloadTotal > 0) {
                       shownTotal =
                           std::max(shownTotal, static_cast<double>(runningTotal) / static_cast<double>(downloadTotal));
                       session.emit("update:totalProgress", std::min(shownTotal, 1.0));
                     }
                   },
                   [&](const Replanned& r) {
                     diag(options, "Patch: {}: the whole file after all ({})",
                          manifest.Files[plan->files[sel.downloads[r.slot]].entry].Path, r.why);
                     downloadTotal += r.bytes;
                     transfer.grow(r.bytes);
                     names.grew(r.slot, r.bytes);
                     wentWhole[r.slot] = true;
                   },
                   [&](const Transferred& d) {
                     names.finish(d.slot);
                     --running;
                     --onLine;
                     startMore();
                   },
                   [&](const Fetched& f) {
                     names.finish(f.slot);
                     --pending;
                     if (!f.transferred) --running;
                     if (f.requested && !f.transferred) --onLine;
                     if (!f.result) {
                       if (!firstError) {
                         // The first failure ends the pass: the others are cut off.
                         firstError = f.result.error();
                         if (!pausing) abandoned.store(true);
                         cancel.cancel();
                       }
                     } else {
                       folders.insert(f.folder);
                       if (const auto& p = patches[f.slot]; p && !wentWhole[f.slot])
                         diag(options, "Patched: {}: {} fetched, {} reused", entryOf(f.slot).Path, p->fetchBytes,
                              p->reusedBytes + p->kept);
                     }
                     startMore();
                   },
                   [&](const Flushed&) {},
               },
               *msg);
    if (auto v = names.changed()) session.emit("update:fetching", std::move(*v));
  }
  // The folder entries of every replace, each folder once, on the transfer threads.
  for (const std::string& dir : folders) tasks.send(FlushFolder{dir});
  for (std::size_t left = folders.size(); left > 0;) {
    if (auto msg = messages.receive(); msg && std::holds_alternative<Flushed>(*msg)) --left;
  }
  transfer.finish();
  // Paused with files still to fetch: the kept parts resume on the next pass.
  if (pausing && (firstError || next < sel.downloads.size())) return fail(std::string(kPaused));
  if (firstError) return fail(std::move(*firstError));

  session.emit("update:status", "Ready");
  session.emit("update:totalProgress", 1.0);
  diag(options, "Update completed in: {}", installDir);
  return {};
}

}  // namespace tarnwick::updater
