#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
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
// The most smaller files a thread takes at once: a missing file costs less
// than taking it from the queue, and 100,000 of them one by one would keep
// every thread waiting on the queue's lock.
constexpr std::size_t kMaxBatch = 64;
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
Probe probeFile(const ProbeRequest& r) {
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
  if (auto d = sha256File(*file)) p.digest = std::move(d->hex);
  return p;
}

// What is known of a folder. It is looked at once, when the first of its
// files turns out missing: on a first install none is there yet, and the
// files of a missing folder need no look-up of their own (100,000 of them
// took some 50 ms one by one); a folder whose files are all there is never
// looked at.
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
  std::int64_t bytes = 0;  // queued so far, held at kParallelHashMinBytes
  unsigned workers = workerCount();
  std::vector<std::jthread> threads;

  // Only the adding thread touches these.
  std::unordered_map<std::string, std::atomic<char>*, StringHash, std::equal_to<>> folderIndex;
  std::deque<std::atomic<char>> folders;

  bool waiting() const { return !large.empty() || smallNext < small.size(); }

  // Under `mu`: the next files to examine, none when nothing waits.
  void take(std::vector<Item*>& batch) {
    batch.clear();
    if (!large.empty()) {
      batch.push_back(&items[large.top().second]);
      large.pop();
      return;
    }
    const std::size_t left = small.size() - smallNext;
    const std::size_t n = std::clamp<std::size_t>(left / (2 * workers), left ? 1 : 0, kMaxBatch);
    for (std::size_t k = 0; k < n; ++k) batch.push_back(&items[small[smallNext++]]);
  }

  void examine(Item& it) {
    if (it.folder && it.folder->load(std::memory_order_relaxed) == kMissing) return;
    it.probe = probeFile(it.file);
    if (it.probe.length || !it.folder || it.folder->load(std::memory_order_relaxed) != kUnknown) return;
    // Two threads may both look: they learn the same.
    const auto st = fs::stat(std::string(folderPart(it.file.localPath)));
    it.folder->store(!st && st.error().isNotFound() ? kMissing : kPresent, std::memory_order_relaxed);
  }

  // A thread of the prober: waits for files until the prober is finished.
  // The finishing caller (`untilEmpty`) leaves as soon as nothing waits.
  void work(bool untilEmpty) {
    std::vector<Item*> batch;
    batch.reserve(kMaxBatch);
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
        examine(*it);
      }
    }
  }
};

Prober::Prober() : s_(std::make_unique<State>()) {}

Prober::~Prober() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop.store(true);
  }
  s_->wake.notify_all();
  s_->threads.clear();  // joins
}

std::size_t Prober::add(ProbeRequest file) {
  State& s = *s_;
  std::atomic<char>* folder = nullptr;
  if (const std::string_view dir = folderPart(file.localPath); !dir.empty()) {
    auto at = s.folderIndex.find(dir);
    if (at == s.folderIndex.end())
      at = s.folderIndex.emplace(std::string(dir), &s.folders.emplace_back(kUnknown)).first;
    folder = at->second;
  }
  const std::int64_t size = file.size;
  std::size_t i = 0;
  bool start = false, worthWaking = false;
  {
    std::lock_guard lock(s.mu);
    i = s.items.size();
    s.items.push_back(State::Item{std::move(file), folder, {}});
    if (size >= kLargeFile) {
      s.large.emplace(size, i);
      worthWaking = true;
    } else {
      s.small.push_back(i);
      // A sleeping thread is woken for a batch, not for each file: 100,000
      // missing files would otherwise cost a wake-up each.
      worthWaking = s.small.size() - s.smallNext >= kMaxBatch;
    }
    if (size > 0) s.bytes = std::min(kParallelHashMinBytes, s.bytes + std::min(size, kParallelHashMinBytes));
    start =
        s.threads.empty() && s.workers > 1 && (s.items.size() >= kParallelStatMin || s.bytes >= kParallelHashMinBytes);
  }
  if (start) {
    // The caller becomes the last of them in finish().
    s.threads.reserve(s.workers - 1);
    for (unsigned t = 0; t + 1 < s.workers; ++t) s.threads.emplace_back([&s] { s.work(false); });
  } else if (worthWaking) {
    s.wake.notify_one();
  }
  return i;
}

std::vector<Probe> Prober::finish() {
  State& s = *s_;
  {
    std::lock_guard lock(s.mu);
    s.closed = true;
  }
  s.wake.notify_all();
  s.work(true);
  s.threads.clear();  // joins: every file taken is examined
  std::vector<Probe> out;
  out.reserve(s.items.size());
  for (State::Item& it : s.items) out.push_back(std::move(it.probe));
  return out;
}

const ProbeRequest& Prober::file(std::size_t i) const { return s_->items[i].file; }

std::vector<Probe> probeFiles(const std::vector<ProbeRequest>& files) {
  Prober prober;
  for (const ProbeRequest& f : files) prober.add(f);
  return prober.finish();
}

}  // namespace tarnwick::updater
