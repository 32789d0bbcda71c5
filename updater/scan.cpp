#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/digest.hpp"
#include "updater/download.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

// Below these the threads cost more than they save.
constexpr std::size_t kParallelStatMin = 1024;
constexpr std::int64_t kParallelHashMinBytes = 8 << 20;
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

struct NoState {};

// Runs job(state, i) for every i below n on `threads` threads (the caller's
// among them), each thread with a State of its own for the indexes it takes.
template <class State = NoState, class Job>
void parallelFor(std::size_t n, unsigned threads, const Job& job) {
  if (n == 0) return;
  if (threads <= 1 || n <= 1) {
    State state;
    for (std::size_t i = 0; i < n; ++i) job(state, i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    State state;
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(state, i);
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

std::vector<Probe> probeFiles(const std::vector<ProbeRequest>& files) {
  std::vector<Probe> out(files.size());
  const unsigned workers = workerCount();

  // Each folder once first: on a first install none is there yet, and the
  // files of a missing folder need no look-up of their own (100,000 of them
  // took some 50 ms one by one).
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
  std::vector<char> missing(folders.size(), 0);
  parallelFor(folders.size(), folders.size() >= kParallelStatMin ? workers : 1, [&](NoState&, std::size_t k) {
    if (auto st = fs::stat(std::string(folders[k])); !st && st.error().isNotFound()) missing[k] = 1;
  });

  // Every length first: a file whose length differs is never read.
  parallelFor(files.size(), files.size() >= kParallelStatMin ? workers : 1, [&](NoState&, std::size_t i) {
    if (folderOf[i] != kNoFolder && missing[folderOf[i]]) return;
    if (auto st = fs::stat(files[i].localPath)) out[i].length = st->size;
  });

  std::vector<std::size_t> toHash;
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (out[i].length && *out[i].length == files[i].size) {
      toHash.push_back(i);
      bytes += files[i].size;
    }
  }
  // Largest first, so one big file doesn't start last and finish alone.
  std::stable_sort(toHash.begin(), toHash.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  parallelFor<FileHasher>(toHash.size(), bytes >= kParallelHashMinBytes ? workers : 1,
                          [&](FileHasher& hasher, std::size_t k) {
                            std::size_t i = toHash[k];
                            if (auto d = hasher.digest(files[i].localPath)) out[i].digest = std::move(d->hex);
                          });
  return out;
}

}  // namespace tarnwick::updater
