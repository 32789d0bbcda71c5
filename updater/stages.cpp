#include "updater/stages.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/url.hpp"
#include "updater/low_speed.hpp"
#include "updater/signed.hpp"

namespace tarnwick::updater::stages {

namespace {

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
  bool patch = false;  // tried as a patch: its index is fetched and planned on the transfer thread
  std::string indexURL;
  ChunkIndexRef chunks;
  // The entry's path below the files roots; empty: the entry has a url of its own.
  std::string rootPath;
};
struct FlushFolder {
  std::string dir;
};
using Task = std::variant<FetchFile, FlushFolder>;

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

double secs(TimePoint a, TimePoint b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

Result<ManifestRead> readAndPlan(const Session& session, const std::string& manifestPath, const std::string& installDir,
                                 const PassOptions& options) {
  ManifestRead out;
  out.times.began = options.clock();
  // A pause or a quit ends the examination: a large client's digests take minutes on a slow disk.
  out.prober =
      std::make_unique<Prober>([pause = options.pause, quit = session.ctx] { return pause.done() || quit.done(); });
  // Each local file is queued once, however many entries list it (a valid
  // manifest listing one 12 MiB file 5,000 times cost 51 CPU-seconds when
  // each listing was read). Its repeats take the first one's result; the
  // plan folds them with `sameAs`.
  std::unordered_map<std::string, std::size_t> early;  // file key -> prober index
  // The larger local files are examined while the manifest still arrives:
  // each such entry goes to the prober as soon as it is read, and their
  // digests (most of an up-to-date pass) run on every core while the rest of
  // the manifest is fetched, read and planned. The smaller ones follow once
  // the plan is made: 100,000 of them handed over one by one held the
  // manifest's reader back more than it saved. Nothing found counts before
  // the plan: the prober only reads files.
  // Joined as the plan joins them, so a result matches its planned file by path.
  const LocalPaths toLocal(installDir);
  const auto onEntry = [&](const FileEntry& e) {
    if (e.Size < kProbeWhileReadingMin || skippable(e.Path)) {
      out.queuedAs.push_back(kNotQueued);
      return;
    }
    std::string local = toLocal(e.Path);
    auto [at, fresh] = early.try_emplace(fileKey(local), kNotQueued);
    if (fresh) at->second = out.prober->add(ProbeRequest{std::move(local), e.Size});
    out.queuedAs.push_back(at->second);
  };
  // A manifest the plan refuses is not accepted: the signed record stays.
  const auto accept = [&](const Manifest& m) -> Status {
    out.times.read = options.clock();
    diag(options, "Manifest OK. base_url: {}", m.BaseURL);
    auto planned = planPass(m, installDir);
    if (!planned) return fail(planned.error());
    out.plan = std::move(*planned);
    out.times.planned = options.clock();
    // The lines of the entries left alone, in manifest order (the plan has
    // refused any unsafe path by now).
    for (const FileEntry& e : m.Files)
      if (skippable(e.Path)) diag(options, "Skip: {}", e.Path);
    return {};
  };
  auto fetched = fetchManifest(session.ctx, manifestPath, accept, onEntry);
  if (!fetched) return fail(fetched.error());
  out.manifest = std::move(*fetched);
  return out;
}

ProbeAssignment assignProbes(const Manifest& manifest, const Plan& plan, const std::vector<std::size_t>& queuedAs,
                             const std::function<const ProbeRequest&(std::size_t)>& queued) {
  // Each local file counts once, however many entries name it. A planned
  // file takes what the prober found for its entry; the others (the smaller
  // ones, and any the prober did not see as planned: a manifest whose
  // "files" came twice) join the threads still at work.
  ProbeAssignment a;
  a.resultOf.assign(plan.files.size(), kNotQueued);
  for (std::size_t k = 0; k < plan.files.size(); ++k) {
    const PlannedFile& f = plan.files[k];
    if (f.sameAs) continue;
    ++a.examined;
    const std::int64_t size = manifest.Files[f.entry].Size;
    const std::size_t at = f.entry < queuedAs.size() ? queuedAs[f.entry] : kNotQueued;
    if (at != kNotQueued && queued(at).localPath == f.local && queued(at).size == size) {
      a.resultOf[k] = at;
    } else {
      a.rest.push_back(ProbeRequest{f.local, size});
      a.restOf.push_back(k);
    }
  }
  return a;
}

Result<Examined> examine(ManifestRead read, const Session& session, const PassOptions& options) {
  Prober& prober = *read.prober;
  ProbeAssignment a = assignProbes(read.manifest, read.plan, read.queuedAs,
                                   [&](std::size_t i) -> const ProbeRequest& { return prober.file(i); });
  const std::size_t first = prober.add(a.rest);
  for (std::size_t j = 0; j < a.restOf.size(); ++j) a.resultOf[a.restOf[j]] = first + j;
  if (!prober.finish()) {
    if (options.pause.done()) return fail(std::string(kPaused));
    if (session.ctx.done()) return fail("context canceled");
  }
  std::vector<Probe> probes(read.plan.files.size());
  for (std::size_t k = 0; k < read.plan.files.size(); ++k)
    if (a.resultOf[k] != kNotQueued) probes[k] = prober.take(a.resultOf[k]);

  Examined ex;
  ex.selection = selectDownloads(read.manifest, read.plan, probes);
  ex.oldCopy.reserve(ex.selection.downloads.size());
  for (const std::size_t k : ex.selection.downloads) ex.oldCopy.push_back(probes[k].length.has_value());
  ex.manifest = std::move(read.manifest);
  ex.plan = std::move(read.plan);
  ex.defaultRoot = std::string(settings::serverBaseURL()) + "/client/files/";
  ex.roots = std::make_shared<Roots>(ex.manifest.Mirrors, ex.defaultRoot);
  ex.times = read.times;
  ex.times.examined = options.clock();
  const PassTimes& t = ex.times;
  diag(options, "Examined {} local files, {} to fetch: manifest {:.3f} s, plan {:.3f} s, local files {:.3f} s",
       a.examined, ex.downloads(), secs(t.began, t.read), secs(t.read, t.planned), secs(t.planned, t.examined));
  return ex;
}

DownloadJob jobFor(const Examined& ex, std::size_t k) {
  const PlannedFile& f = ex.plan.files[ex.selection.downloads[k]];
  const FileEntry& e = ex.manifest.Files[f.entry];
  DownloadJob job;
  // The first root, where a transfer begins (and a resume note points); the
  // transfer moves on to the next roots itself (TransferPool).
  job.url = e.URL.empty() ? buildFileURL(ex.manifest.BaseURL, e.Path, ex.roots ? ex.roots->at(0) : ex.defaultRoot)
                          : url::escapeAddress(e.URL);
  job.target = f.local;
  job.part = f.partPath();
  job.resume = f.resumePath();
  job.expectedSize = e.Size;
  job.maxBytes = std::max<std::int64_t>(e.Size, 0);
  job.expectedSha = e.SHA256;
  job.mismatchText = "checksum mismatch for " + e.Path;
  job.syncDir = false;  // each folder once, at the end
  return job;
}

FetchPlan planFetches(const Examined& ex) {
  const std::size_t n = ex.downloads();
  FetchPlan out;
  out.patch.resize(n);
  out.counted.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const FileEntry& e = ex.entry(k);
    const std::int64_t size = std::max<std::int64_t>(e.Size, 0);
    // The publisher chose which files get an index; below 1 MiB a patch can
    // never pay for its round trips. With no old copy and no .part there is
    // nothing to build from: no index is fetched (a first install).
    if (!e.Chunks.empty() && e.Size >= kResumeMin) {
      const auto part = fs::stat(ex.planned(k).partPath());
      if (ex.oldCopy[k] || part) {
        out.patch[k] = true;
        // Whatever the patch keeps, copies or fetches (or the whole file, if
        // it gives way), the .part ends as the new file beside the old one:
        // the disk must hold what the .part lacks. The bytes to fetch are
        // counted so until the plan on the transfer thread says less.
        const std::int64_t partBytes = part && !part->isDir ? std::clamp<std::int64_t>(part->size, 0, size) : 0;
        out.counted[k] = size - partBytes;
        out.toFetch = addBytes(out.toFetch, size - partBytes);
        out.toWrite = addBytes(out.toWrite, size - partBytes);
        continue;
      }
    }
    const std::int64_t kept = size >= kResumeMin ? resumableBytes(jobFor(ex, k)) : 0;  // always below size
    out.toFetch = addBytes(out.toFetch, size - kept);
    out.toWrite = addBytes(out.toWrite, size - kept);
    out.counted[k] = size - kept;
  }
  out.downloadTotal = ex.selection.total;
  return out;
}

Status preflight(const FetchPlan& fetches, const std::string& installDir, const PassOptions& options) {
  // Before the first download: a pass that cannot fit fails with nothing
  // touched. When the free space cannot be learnt, the writes will tell.
  if (options.freeSpace) {
    if (auto free = options.freeSpace(existingFolder(installDir)))
      if (auto fits = checkDiskSpace(fetches.toWrite, *free); !fits) return fits;
  }
  if (options.pause.done()) return fail(std::string(kPaused));
  return {};
}

struct TransferPool::Impl {
  const PassOptions& options;
  Channel<Task> tasks;
  Channel<Message> messages;
  CancelSource cancel;
  std::atomic<bool> abandoned{false};
  // The pass judges the speed of all its transfers together (transfer()),
  // never each on its own: a slow line shared by six would fail every one of them.
  Requester request;
  Roots* roots = nullptr;              // the pass's files roots
  std::vector<std::jthread> threads;  // last: they go first

  explicit Impl(const PassOptions& o) : options(o) {
    request = [shared = sharedRequester(cancel.context())](const std::string& url, http::RequestOptions opts) {
      opts.lowSpeedCheck = false;
      return shared(url, opts);
    };
  }

  void run(FetchFile& f);
  void work() {
    if (options.onTransferThread) options.onTransferThread();
    while (auto task = tasks.receive()) {
      std::visit(Overloaded{
                     [&](FetchFile& f) { run(f); },
                     [&](const FlushFolder& d) {
                       // Best effort, as in atomicReplace: the files are in place either way.
                       (void)fs::syncDir(d.dir);
                       messages.send(Flushed{});
                     },
                 },
                 *task);
    }
  }
};

// One download on a transfer thread, from its first request to its replace.
void TransferPool::Impl::run(FetchFile& f) {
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
    if (!r.kept && !r.local && options.limiter) (void)options.limiter->take(cancel.context(), r.added);
  };
  // Planned here, as the transfer starts: a pass holds at most one decoded
  // index per transfer thread, however many files it patches.
  std::optional<PatchPlan> plan;
  if (f.patch) {
    auto planned = planPatch(onNetwork, job, f.indexURL, f.chunks);
    if (planned) {
      messages.send(
          Planned{f.slot, true, planned->fetchBytes, planned->ranges, planned->reusedBytes, planned->kept, {}});
      plan = std::move(*planned);
    } else if (cancel.context().done()) {
      // Cut off while planning: the .part's verified chunks stay for the next pass.
      diag(options, "Patch: {}: cut off while its index was fetched ({})", job.target, planned.error().text);
      messages.send(Fetched{f.slot, path::dir(job.target), fail(planned.error())});
      return;
    } else {
      const std::int64_t kept = job.expectedSize >= kResumeMin ? resumableBytes(job) : 0;
      messages.send(
          Planned{f.slot, false, std::max<std::int64_t>(job.expectedSize, 0) - kept, 0, 0, 0, planned.error().text});
    }
  }
  const WholeFn onWhole = [&](const std::string& why, std::int64_t fetched) {
    // What the plan still had to fetch gives way to the whole file.
    messages.send(Replanned{f.slot, job.expectedSize - (plan->fetchBytes - fetched), why});
  };
  Result<Downloaded> got = fail(std::string("no files root"));
  const RootAttempt attempt = [&](const std::string& url) -> Status {
    job.url = url;
    got = plan ? runPatch(onNetwork, job, *plan, onProgress, onWhole, options.replaceSleep)
               : runDownload(onNetwork, job, onProgress, options.replaceSleep);
    return got ? Status{} : Status(fail(got.error()));
  };
  if (f.rootPath.empty() || !roots) {
    (void)attempt(job.url);
  } else {
    // A root that fails the file (also with bytes that do not verify) gives
    // way to the next; the own root's failure is the file's.
    (void)throughRoots(
        *roots, f.rootPath, attempt, [&] { return cancel.context().done(); },
        [&](const std::string& url, const Error& why, bool dropped) {
          diag(options, "Mirror failed: {} ({}){}", url, why.text,
               dropped ? "; not tried again in this pass" : "; trying the next root");
        });
  }
  if (!got && abandoned.load() && !plan && resumableBytes(job) == 0) {
    // Cut off by another file's failure: what no later pass can
    // resume goes; a resumable .part stays with its note, and a
    // patch's (verified chunks from the start) stays for the next patch.
    (void)fs::remove(job.part);
    (void)fs::remove(job.resume);
  }
  messages.send(Fetched{f.slot, path::dir(job.target), got ? Status{} : Status(fail(got.error()))});
}

TransferPool::TransferPool(const Examined& ex, const FetchPlan&, const PassOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->roots = ex.roots.get();
  const std::size_t n = ex.downloads();
  const std::size_t transfers = std::clamp<std::size_t>(options.transfers, 1, n);
  const std::size_t threads = std::min(transfers + kCommitting, n);
  impl_->threads.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) impl_->threads.emplace_back([impl = impl_.get()] { impl->work(); });
}

TransferPool::~TransferPool() {
  impl_->tasks.close();
  impl_->threads.clear();  // joins
}

namespace {

// The loop of transfer(): the state, and what its effects touch.
struct Loop {
  TransferPool::Impl& pool;
  const Examined& ex;
  const FetchPlan& fetches;
  const Session& session;
  TransferReporter& reporter;
  const PassOptions& options;
  PassState state;
  // Of each patch under way: what its plan fetches and reuses, for its last line.
  std::unordered_map<std::size_t, std::pair<std::int64_t, std::int64_t>> told;
  LowSpeedWatch speed{http::limits().lowSpeedTime, LowSpeedWatch::Clock::now()};
  FetchingNames names;  // what the progress line names

  void startMore() {
    while (auto k = startNext(state)) {
      DownloadJob job = jobFor(ex, *k);
      session.emit("update:status", "Downloading " + ex.entry(*k).Path);
      diag(options, "Downloading: {} -> {}", job.url, job.target);
      const FileEntry& e = ex.entry(*k);
      FetchFile task{*k, std::move(job)};
      if (fetches.patch[*k]) {
        task.patch = true;
        task.indexURL = chunkIndexURL(settings::serverBaseURL(), e.SHA256);
        task.chunks = e.Chunks;
      }
      if (e.URL.empty()) task.rootPath = e.Path;
      names.start(*k, e.Path, fetches.counted[*k]);
      pool.tasks.send(std::move(task));
    }
  }

  void apply(const PassEffects& fx) {
    if (fx.restartSpeed) speed.restart(LowSpeedWatch::Clock::now());
    if (fx.grow > 0) reporter.grow(fx.grow);
    if (fx.grow < 0) reporter.shrink(-fx.grow);
    if (fx.fetched > 0) {
      reporter.fetched(fx.fetched);
      speed.add(fx.fetched);
    }
    if (fx.fileProgress) session.emit("update:fileProgress", *fx.fileProgress);
    if (fx.totalProgress) session.emit("update:totalProgress", *fx.totalProgress);
    if (fx.abandon) pool.abandoned.store(true);
    if (fx.cancel) pool.cancel.cancel();
    if (fx.startMore) startMore();
  }

  void judgeSpeed() {
    const auto now = LowSpeedWatch::Clock::now();
    // Nothing is judged while no transfer is on the network, while the
    // player's limit holds them back (its bucket repays a burst of reads
    // with a wait), or once paused.
    if (!judgingSpeed(state) || (options.limiter && options.limiter->holding())) {
      speed.restart(now);
      return;
    }
    const std::int64_t floor =
        lowSpeedFloor(http::limits().lowSpeedLimit, options.limiter ? options.limiter->limit() : 0);
    if (!state.firstError && speed.tooSlow(now, floor))
      apply(step(state, TooSlow{Error(fmt::format("downloads timed out: all together slower than {} bytes/s for {} s",
                                                  floor, http::limits().lowSpeedTime.count()))}));
  }

  // The lines that tell a patch's story.
  void tell(const Message& msg) {
    if (const auto* p = std::get_if<Planned>(&msg)) {
      const std::string& name = ex.entry(p->slot).Path;
      if (!p->patch) {
        diag(options, "Patch: {}: the whole file ({})", name, p->why);
        return;
      }
      diag(options, "Patch: {}: {} to fetch in {} range(s), {} reused from the old copy, {} kept from an earlier try",
           name, p->fetch, p->ranges, p->reused, p->kept);
      told[p->slot] = {p->fetch, p->reused + p->kept};
    } else if (const auto* r = std::get_if<Replanned>(&msg)) {
      diag(options, "Patch: {}: the whole file after all ({})", ex.entry(r->slot).Path, r->why);
    } else if (const auto* f = std::get_if<Fetched>(&msg)) {
      auto at = told.find(f->slot);
      if (at == told.end()) return;
      if (f->result && !state.slots[f->slot].wentWhole)
        diag(options, "Patched: {}: {} fetched, {} reused", ex.entry(f->slot).Path, at->second.first,
             at->second.second);
      told.erase(at);
    }
  }

  void run() {
    startMore();
    while (!settled(state)) {
      auto msg = pool.messages.receive(kContextPoll);
      if (options.pause.done()) apply(step(state, Paused{}));
      reporter.tick();
      judgeSpeed();
      if (!msg) {
        if (session.ctx.done()) pool.cancel.cancel();
        continue;
      }
      const PassEffects fx = std::visit([&](const auto& m) { return step(state, PassEvent{m}); }, *msg);
      tell(*msg);
      apply(fx);
      name(*msg, fx);
    }
  }

  // The transfer the progress line names: the one with the most bytes to come.
  void name(const Message& msg, const PassEffects& fx) {
    if (const auto* p = std::get_if<Progressed>(&msg)) {
      if (fx.fetched > 0) names.fetched(p->slot, fx.fetched);
    } else if (const auto* pl = std::get_if<Planned>(&msg)) {
      names.toCome(pl->slot, pl->fetch);
    } else if (const auto* r = std::get_if<Replanned>(&msg)) {
      names.grew(r->slot, r->bytes);
    } else if (const auto* t = std::get_if<Transferred>(&msg)) {
      names.finish(t->slot);
    } else if (const auto* f = std::get_if<Fetched>(&msg)) {
      names.finish(f->slot);
    }
    if (auto v = names.changed()) session.emit("update:fetching", std::move(*v));
  }
};

}  // namespace

PassState transfer(TransferPool& pool, const Examined& ex, const FetchPlan& fetches, const Session& session,
                   TransferReporter& reporter, const PassOptions& options) {
  std::vector<SlotBook> slots(ex.downloads());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k].size = std::max<std::int64_t>(ex.entry(k).Size, 0);
    slots[k].counted = fetches.counted[k];
  }
  const std::size_t transfers = std::clamp<std::size_t>(options.transfers, 1, slots.size());
  Loop loop{pool.impl(),
            ex,
            fetches,
            session,
            reporter,
            options,
            startState(std::move(slots), transfers, fetches.downloadTotal)};
  reporter.tick();
  loop.run();
  return std::move(loop.state);
}

Status finish(TransferPool& pool, const PassState& state, const Session& session, TransferReporter& reporter,
              const std::string& installDir, const PassOptions& options) {
  TransferPool::Impl& p = pool.impl();
  // The folder entries of every replace, each folder once, on the transfer threads.
  for (const std::string& dir : state.folders) p.tasks.send(FlushFolder{dir});
  for (std::size_t left = state.folders.size(); left > 0;) {
    if (auto msg = p.messages.receive(); msg && std::holds_alternative<Flushed>(*msg)) --left;
  }
  reporter.finish();
  if (Status result = outcome(state); !result) return result;
  session.emit("update:status", "Ready");
  session.emit("update:totalProgress", 1.0);
  diag(options, "Update completed in: {}", installDir);
  return {};
}

}  // namespace tarnwick::updater::stages
