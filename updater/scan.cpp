#include <algorithm>
#include <atomic>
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

constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);

// The folder part of a local path as the OS reads it ("/" counts on Windows
// too); empty for a bare name or one right under a root.
std::string_view folderPart(std::string_view p) {
  const std::size_t at = path::kSeparator == '\\' ? p.find_last_of("\\/") : p.find_last_of(path::kSeparator);
  if (at == std::string_view::npos || at == 0 || p[at - 1] == ':') return {};
  return p.substr(0, at);
}

// Runs job(i) for every i below n on `threads` threads (the caller's among them).
template <class Job>
void parallelFor(std::size_t n, unsigned threads, const Job& job) {
  if (threads <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(i);
    }
  };
  std::vector<std::jthread> pool;
  const auto extra = static_cast<unsigned>(std::min<std::size_t>(threads, n)) - 1;
  pool.reserve(extra);
  for (unsigned t = 0; t < extra; ++t) pool.emplace_back(work);
  work();
}

}  // namespace

bool differs(const FileEntry& entry, const Probe& probe) {
  if (!probe.length || *probe.length != entry.Size) return true;
  if (!probe.digest) return true;
  return !sameDigest(*probe.digest, entry.SHA256);
}

namespace {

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

}  // namespace

std::vector<Probe> probeFiles(const std::vector<ProbeRequest>& files) {
  std::vector<Probe> out(files.size());

  // A folder is looked at once, when the first of its files is missing: on a
  // first install none is there yet, and the files of a missing folder need
  // no look-up of their own (100,000 of them took some 50 ms one by one); a
  // folder whose files are all there is never looked at.
  std::unordered_map<std::string_view, std::size_t> folderIndex;
  std::vector<std::string_view> folders;
  std::vector<std::size_t> folderOf(files.size(), kNoFolder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view folder = folderPart(files[i].localPath);
    if (folder.empty()) continue;
    auto [at, added] = folderIndex.try_emplace(folder, folders.size());
    if (added) folders.push_back(folder);
    folderOf[i] = at->second;
  }
  enum : char { kUnknown, kPresent, kMissing };
  std::vector<std::atomic<char>> folderState(folders.size());

  // Files from 1 MiB up first, largest first, so one big file doesn't start
  // last and finish alone; the small ones after them in manifest order
  // (sorting 100,000 of them would cost more than it saves).
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order[i] = i;
  const auto small = std::stable_partition(order.begin(), order.end(),
                                           [&](std::size_t i) { return files[i].size >= kLargeFile; });
  std::stable_sort(order.begin(), small, [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::int64_t bytes = 0;
  for (const ProbeRequest& r : files)
    if (r.size > 0) bytes = std::min(kParallelHashMinBytes, bytes + std::min(r.size, kParallelHashMinBytes));
  const bool parallel = files.size() >= kParallelStatMin || bytes >= kParallelHashMinBytes;

  parallelFor(order.size(), parallel ? workerCount() : 1, [&](std::size_t k) {
    const std::size_t i = order[k];
    const std::size_t f = folderOf[i];
    if (f != kNoFolder && folderState[f].load(std::memory_order_relaxed) == kMissing) return;
    out[i] = probeFile(files[i]);
    if (out[i].length || f == kNoFolder || folderState[f].load(std::memory_order_relaxed) != kUnknown) return;
    // Two threads may both look: they learn the same.
    const auto st = fs::stat(std::string(folders[f]));
    folderState[f].store(!st && st.error().isNotFound() ? kMissing : kPresent, std::memory_order_relaxed);
  });
  return out;
}

}  // namespace tarnwick::updater
