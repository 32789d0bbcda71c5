#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/digest.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

// Below these the threads cost more than they save.
constexpr std::size_t kParallelStatMin = 1024;
constexpr std::int64_t kParallelHashMinBytes = 8 << 20;
// From here on a file's digest takes long enough (0.5 ms and more) that its
// place in the order matters.
constexpr std::int64_t kLargeFile = 1 << 20;
// What a thread takes of the smaller files at once: up to 64 of them or
// 1 MiB, whichever comes first. A missing file costs less than taking it
// from the queue, and 100,000 of them taken a few at a time kept the threads
// and the manifest's reader waiting on the queue's lock (the first
// "Downloading" of a 100,000-entry first install came 0.07 s later); 1 MiB
// is read in about 0.5 ms, so no thread is left with much at the end.
constexpr std::size_t kMaxBatch = 64;
constexpr std::int64_t kBatchBytes = 1 << 20;
// Files read at once: two per core. From the page cache a digest is limited
// by the SHA instructions of each core, and a second thread per core costs
// only switching; right after a reboot every read waits for the disk, and a
// thread waiting leaves its core idle. On the benchmark machine (8 cores, a
// virtio disk) the cold pass took 0.50 s with 16 threads against 0.54 s with
// 8 and 0.52 s with 32, the warm one the same either way (docs/layout.md).
// Bounded so a huge machine doesn't flood the disk.
constexpr unsigned kFilesPerCore = 2;
constexpr unsigned kMaxWorkers = 16;

unsigned workerCount() {
  unsigned n = std::thread::hardware_concurrency() * kFilesPerCore;
  return std::clamp(n, 1u, kMaxWorkers);
}

// The folder part of a local path as the OS reads it ("/" counts on Windows
// too); empty for a bare name or one right under a root.
std::string_view folderPart(std::string_view p) {
  const std::size_t at = path::kSeparator == '\\' ? p.find_last_of("\\/") : p.find_last_of(path::kSeparator);
  if (at == std::string_view::npos || at == 0 || p[at - 1] == ':') return {};
  return p.substr(0, at);
}

// One open tells a file's length and, when it is the one wanted, gives its
// bytes: no look-up by name beside it, and a file whose length differs is
// closed unread.
Probe probeFile(const ProbeRequest& r, FileHasher& hasher) {
  Probe p;
  auto file = fs::ReadFile::open(r.localPath);
  if (!file) {
    // A folder, a FIFO or a file we may not read still has a length of its own.
    if (!file.error().isNotFound())
      if (auto st = fs::stat(r.localPath)) p.length = st->size;
    return p;
  }
  p.length = file->size();
  if (*p.length != r.size) return p;
  if (auto d = hasher.digest(*file)) p.digest = std::move(d->hex);
  return p;
}

// What is known of a folder. Each is looked at once, by whichever thread
// meets the first of its files: on a first install none is there yet, and
// the files of a missing folder need no look-up of their own (100,000 of
// them took some 50 ms one by one). A folder is looked at by name, not
// opened: an open takes a slot in the process's table of open files, and 16
// threads opening missing files at once kept waiting on that table's lock.
enum : char { kUnknown, kPresent, kMissing };

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

bool differs(const FileEntry& entry, const Probe& probe) {
  if (!probe.length || *probe.length != entry.Size) return true;
  if (!probe.digest) return true;
  return !sameDigest(*probe.digest, entry.SHA256);
}

struct Prober::State {
  struct Item {
    ProbeRequest file;
    std::atomic<char>* folder = nullptr;  // null: none of its own
    Probe probe;
  };

  std::mutex mu;
  std::condition_variable wake;
  std::deque<Item> items;  // an item never moves once added
  // Waiting: the larger files by size, the others in the order added.
  std::priority_queue<std::pair<std::int64_t, std::size_t>> large;
  std::vector<std::size_t> small;
  std::size_t smallNext = 0;
  bool closed = false;
  std::atomic<bool> stop{false};
  std::function<bool()> stopped;    // the caller's end of the examination
  std::atomic<bool> halted{false};  // `stopped` said true
  std::atomic<std::size_t> examinedCount{0};
  std::int64_t bytes = 0;  // queued so far, held at kParallelHashMinBytes
  unsigned workers = workerCount();
  std::vector<std::jthread> threads;

  // Only the adding thread touches these.
  std::unordered_map<std::string, std::atomic<char>*, StringHash, std::equal_to<>> folderIndex;
  std::deque<std::atomic<char>> folders;
  std::string_view lastFolder;  // a key of folderIndex: files come mostly folder by folder
  std::atomic<char>* lastState = nullptr;

  // The state of the folder that holds `localPath`; null: none of its own.
  std::atomic<char>* folderOf(std::string_view localPath) {
    const std::string_view dir = folderPart(localPath);
    if (dir.empty()) return nullptr;
    if (lastState && dir == lastFolder) return lastState;
    auto at = folderIndex.find(dir);
    if (at == folderIndex.end()) at = folderIndex.emplace(std::string(dir), &folders.emplace_back(kUnknown)).first;
    lastFolder = at->first;
    lastState = at->second;
    return lastState;
  }

  bool waiting() const { return !large.empty() || smallNext < small.size(); }

  // Under `mu`: the next files to examine, none when nothing waits.
  void take(std::vector<Item*>& batch) {
    batch.clear();
    if (!large.empty()) {
      batch.push_back(&items[large.top().second]);
      large.pop();
      return;
    }
    std::int64_t batchBytes = 0;
    while (smallNext < small.size() && batch.size() < kMaxBatch && batchBytes < kBatchBytes) {
      Item& it = items[small[smallNext++]];
      batchBytes += std::max<std::int64_t>(it.file.size, 0);
      batch.push_back(&it);
    }
  }

  void examine(Item& it, FileHasher& hasher) {
    if (it.folder) {
      char known = it.folder->load(std::memory_order_relaxed);
      if (known == kUnknown) {
        // Two threads may both look: they learn the same.
        const auto st = fs::stat(std::string(folderPart(it.file.localPath)));
        known = !st && st.error().isNotFound() ? kMissing : kPresent;
        it.folder->store(known, std::memory_order_relaxed);
      }
      if (known == kMissing) return;
    }
    it.probe = probeFile(it.file, hasher);
  }

  // A thread of the prober: waits for files until the prober is finished.
  // The finishing caller (`untilEmpty`) leaves as soon as nothing waits.
  void work(bool untilEmpty) {
    std::vector<Item*> batch;
    batch.reserve(kMaxBatch);
    FileHasher hasher;
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (!untilEmpty) wake.wait(lock, [&] { return stop.load() || closed || waiting(); });
        if (stop.load()) return;
        take(batch);
      }
      if (batch.empty()) return;  // closed (or finishing) with nothing left
      for (Item* it : batch) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (stopped && stopped()) {
          halted.store(true);
          {
            std::lock_guard lock(mu);
            stop.store(true);
          }
          wake.notify_all();
          return;
        }
        examine(*it, hasher);
        examinedCount.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
};

Prober::Prober(std::function<bool()> stopped) : s_(std::make_unique<State>()) { s_->stopped = std::move(stopped); }

Prober::~Prober() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop.store(true);
  }
  s_->wake.notify_all();
  s_->threads.clear();  // joins
}

std::size_t Prober::add(ProbeRequest file) { return add(std::span<ProbeRequest>(&file, 1)); }

std::size_t Prober::add(std::span<ProbeRequest> files) {
  State& s = *s_;
  if (files.empty()) {
    std::lock_guard lock(s.mu);
    return s.items.size();
  }
  // Taken in parts: a part's folders are found before the lock is taken,
  // and the threads never wait long for it.
  constexpr std::size_t kPart = 256;
  std::array<std::atomic<char>*, kPart> folders;
  std::size_t first = 0;
  // A sleeping thread is woken for a larger file only: the smaller ones wait
  // for a thread that is awake anyway or for finish(). Waking one for every
  // few of 100,000 missing files made the threads' wake-ups hold back the
  // manifest's reader.
  bool start = false;
  std::size_t larger = 0;
  for (std::size_t from = 0; from < files.size(); from += kPart) {
    const std::size_t n = std::min(kPart, files.size() - from);
    for (std::size_t k = 0; k < n; ++k) folders[k] = s.folderOf(files[from + k].localPath);
    std::lock_guard lock(s.mu);
    if (from == 0) first = s.items.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t size = files[from + k].size;
      const std::size_t i = s.items.size();
      s.items.push_back(State::Item{std::move(files[from + k]), folders[k], {}});
      if (size >= kLargeFile) {
        s.large.emplace(size, i);
        ++larger;
      } else {
        s.small.push_back(i);
      }
      if (size > 0) s.bytes = std::min(kParallelHashMinBytes, s.bytes + std::min(size, kParallelHashMinBytes));
    }
    start = start || (s.threads.empty() && s.workers > 1 &&
                      (s.items.size() >= kParallelStatMin || s.bytes >= kParallelHashMinBytes));
  }
  if (start) {
    // The caller becomes the last of them in finish().
    s.threads.reserve(s.workers - 1);
    for (unsigned t = 0; t + 1 < s.workers; ++t) s.threads.emplace_back([state = &s] { state->work(false); });
  } else if (larger == 1) {
    s.wake.notify_one();
  } else if (larger > 1) {
    s.wake.notify_all();
  }
  return first;
}

bool Prober::finish() {
  State& s = *s_;
  {
    std::lock_guard lock(s.mu);
    s.closed = true;
  }
  s.wake.notify_all();
  s.work(true);
  s.threads.clear();  // joins: every file taken is examined
  return !s.halted.load();
}

std::size_t Prober::size() const {
  std::lock_guard lock(s_->mu);
  return s_->items.size();
}

std::size_t Prober::examined() const { return s_->examinedCount.load(); }

Probe Prober::take(std::size_t i) { return std::move(s_->items[i].probe); }

const ProbeRequest& Prober::file(std::size_t i) const { return s_->items[i].file; }

std::vector<Probe> probeFiles(std::vector<ProbeRequest> files) {
  Prober prober;
  prober.add(files);
  prober.finish();
  std::vector<Probe> out(files.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = prober.take(i);
  return out;
}

}  // namespace tarnwick::updater
