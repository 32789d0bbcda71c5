#include "updater/patch.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "updater/digest.hpp"

namespace tarnwick::updater {

namespace {

constexpr std::size_t kReadStep = 65536;
constexpr std::int64_t kWritebackStep = 8 << 20;

using ChunkSet = std::unordered_set<chunks::Hash, chunks::HashOf>;
using ChunkPlaces = std::unordered_map<chunks::Hash, std::int64_t, chunks::HashOf>;

std::string partOf(const DownloadJob& job) { return job.part.empty() ? job.target + ".part" : job.part; }

// Reads exactly buf.size() bytes from `at`; false when the file is shorter or unreadable.
bool readExactly(fs::ReadFile& f, std::int64_t at, std::span<char> buf) {
  std::size_t have = 0;
  while (have < buf.size()) {
    auto n = f.readAt(at + static_cast<std::int64_t>(have), buf.subspan(have));
    if (!n || *n == 0) return false;
    have += *n;
  }
  return true;
}

std::span<const std::uint8_t> bytesOf(std::span<const char> s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// "bytes FIRST-LAST/LENGTH" (LENGTH may be "*").
std::optional<std::pair<std::int64_t, std::int64_t>> contentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto number = [&](char end) -> std::optional<std::int64_t> {
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < v.size() && i < 18 && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
    if (i == 0 || i >= v.size() || v[i] != end) return std::nullopt;
    v.remove_prefix(i + 1);
    return n;
  };
  auto first = number('-');
  if (!first) return std::nullopt;
  auto last = number('/');
  if (!last) return std::nullopt;
  return std::pair{*first, *last};
}

// The chunks at the start of the temporary file that match the index, one
// after another; the first that differs or is cut short ends them.
std::pair<std::int64_t, std::size_t> verifiedPrefix(const std::string& part, const chunks::Index& index) {
  auto st = fs::stat(part);
  if (!st || st->isDir || st->size <= 0) return {0, 0};
  auto f = fs::ReadFile::open(part);
  if (!f) return {0, 0};
  auto buf = std::make_unique<char[]>(index.params.max);
  std::int64_t at = 0;
  std::size_t n = 0;
  for (const chunks::Chunk& c : index.chunks) {
    if (at + c.length > st->size) break;
    const std::span<char> chunk(buf.get(), c.length);
    if (!readExactly(*f, at, chunk) || chunks::hashOf(bytesOf(chunk)) != c.hash) break;
    at += c.length;
    ++n;
  }
  return {at, n};
}

// Where each chunk of the index that the old copy holds begins in it. The
// cuts run on this thread (several GB/s); the chunk hashes, four times
// slower, on up to 8 more, fed through a short queue, so the old copy is read
// once and a 4 GiB one takes a few seconds at most.
ChunkPlaces placesIn(const std::string& old, const chunks::Index& index) {
  ChunkPlaces places;
  auto st = fs::stat(old);
  if (!st || st->isDir || st->size <= 0) return places;
  auto f = fs::ReadFile::open(old);
  if (!f) return places;
  ChunkSet wanted;
  std::unordered_set<std::uint32_t> lengths;  // a chunk of another length cannot be one of the index's
  for (const chunks::Chunk& c : index.chunks) {
    wanted.insert(c.hash);
    lengths.insert(c.length);
  }
  struct Job {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // Up to 8 MiB of chunks wait for a worker.
  const std::size_t maxQueued = std::max<std::size_t>(4, (8u << 20) / index.params.max);
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Job> queue;
  bool finished = false;
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 9u) - 1;
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (;;) {
          Job job;
          {
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return finished || !queue.empty(); });
            if (queue.empty()) return;
            job = std::move(queue.front());
            queue.pop_front();
          }
          changed.notify_all();
          const chunks::Hash h = chunks::hashOf(job.bytes);
          if (!wanted.contains(h)) continue;
          std::lock_guard lock(mu);
          // The first place in the file wins, whichever worker got there first.
          auto [it, fresh] = places.try_emplace(h, job.offset);
          if (!fresh && job.offset < it->second) it->second = job.offset;
        }
      });
    }
    // A read error leaves what was found so far: the copies are checked again at the end.
    (void)chunks::forEachChunk([&](std::span<char> buf) { return f->read(buf); }, index.params,
                               [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
                                 if (!lengths.contains(static_cast<std::uint32_t>(bytes.size()))) return {};
                                 Job job{static_cast<std::int64_t>(offset), {bytes.begin(), bytes.end()}};
                                 std::unique_lock lock(mu);
                                 changed.wait(lock, [&] { return queue.size() < maxQueued; });
                                 queue.push_back(std::move(job));
                                 changed.notify_all();
                                 return {};
                               });
    {
      std::lock_guard lock(mu);
      finished = true;
    }
    changed.notify_all();
  }
  return places;
}

// The new file's SHA-256 on a thread of its own, fed in blocks: the next
// read and write overlap it. At 1.2 GB/s a core it is the slowest step of
// copying a gigabyte from the old copy.
class BackgroundDigest {
 public:
  BackgroundDigest() : worker_([this] { run(); }) {}
  ~BackgroundDigest() { stop(); }
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  void update(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kBlock - block_.size());
      block_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (block_.size() == kBlock) hand();
    }
  }
  std::string finishHex() {
    hand();
    stop();
    return hex_;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kDepth = 4;  // blocks waiting: a few MiB at most

  void hand() {
    if (block_.empty()) return;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.size() < kDepth; });
    queue_.push_back(std::move(block_));
    block_ = std::string();
    block_.reserve(kBlock);
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  void run() {
    for (;;) {
      std::string b;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) break;
        b = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      sha_.update(b);
    }
    hex_ = sha_.finishHex();
  }

  std::string block_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool done_ = false;
  Sha256 sha_;
  std::string hex_;
  std::thread worker_;  // last: starts once the fields above exist
};

}  // namespace

std::string chunkIndexURL(std::string_view serverBase, std::string_view fileSha) {
  if (fileSha.size() != 64) return {};
  std::string name;
  for (char c : fileSha) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    name.push_back(c);
  }
  return fmt::format("{}/client/chunks/{}.chunks", serverBase, name);
}

Result<DigestAndIndex> digestAndIndexFile(const std::string& path, std::int64_t indexFrom) {
  auto f = fs::ReadFile::open(path);
  if (!f) return fail(f.error());
  auto st = fs::stat(path);
  if (!st) return fail(st.error());
  Sha256 sha;
  DigestAndIndex out;
  auto read = [&](std::span<char> buf) -> Result<std::size_t> {
    auto n = f->read(buf);
    if (n && *n > 0) {
      sha.update(std::string_view(buf.data(), *n));
      out.digest.bytes += static_cast<std::int64_t>(*n);
    }
    return n;
  };
  if (indexFrom > 0 && st->size >= indexFrom) {
    auto idx = chunks::indexStream(read);
    if (!idx) return fail(idx.error());
    out.index = std::move(*idx);
  } else {
    auto buf = std::make_unique<char[]>(kReadStep);
    for (;;) {
      auto n = read(std::span<char>(buf.get(), kReadStep));
      if (!n) return fail(n.error());
      if (*n == 0) break;
    }
  }
  out.digest.hex = sha.finishHex();
  return out;
}

Result<PatchPlan> planPatch(const Requester& request, const DownloadJob& job, const std::string& indexURL,
                            const ChunkIndexRef& ref) {
  if (indexURL.empty() || job.expectedSize <= 0) return fail("no index");
  if (ref.Size <= 0 ||
      static_cast<std::uint64_t>(ref.Size) > chunks::indexBudget(static_cast<std::uint64_t>(job.expectedSize)))
    return failf("an index of {} bytes for a file of {}", ref.Size, job.expectedSize);
  auto resp = request(indexURL, {});
  if (!resp) return fail(resp.error());
  if (const int code = (*resp)->status(); code != 200) return failf("index: http {}", code);
  auto body = (*resp)->readAll(static_cast<std::size_t>(ref.Size));
  if (!body) return failf("index: {}", body.error().text);
  resp->reset();
  if (static_cast<std::int64_t>(body->size()) != ref.Size) return fail("index: not the size the manifest gives");
  {
    Sha256 sha;
    sha.update(*body);
    if (!sameDigest(sha.finishHex(), ref.SHA256)) return fail("index: not the one the manifest vouches for");
  }
  auto index = chunks::decode(*body, static_cast<std::uint64_t>(job.expectedSize));
  if (!index) return failf("index: {}", index.error().text);

  PatchPlan plan;
  plan.index = std::move(*index);
  plan.source = job.target;
  std::tie(plan.kept, plan.keptChunks) = verifiedPrefix(partOf(job), plan.index);
  const ChunkPlaces places = placesIn(job.target, plan.index);

  std::int64_t offset = plan.kept;
  for (std::size_t i = plan.keptChunks; i < plan.index.chunks.size(); ++i) {
    const chunks::Chunk& c = plan.index.chunks[i];
    const auto found = places.find(c.hash);
    const bool fetch = found == places.end();
    const std::int64_t source = fetch ? 0 : found->second;
    PatchStep* last = plan.steps.empty() ? nullptr : &plan.steps.back();
    // Neighbours join: fetched ones into one range, copied ones into one read when they lie together.
    if (last && last->fetch == fetch && (fetch || last->source + last->length == source)) {
      last->length += c.length;
      ++last->chunks;
    } else {
      plan.steps.push_back(PatchStep{fetch, offset, c.length, source, i, 1});
      if (fetch) ++plan.ranges;
    }
    (fetch ? plan.fetchBytes : plan.reusedBytes) += c.length;
    offset += c.length;
  }
  if (plan.kept == 0 && plan.reusedBytes == 0) return fail("nothing of the file is on the disk yet");
  return plan;
}

Result<Downloaded> runPatch(const Requester& request, const DownloadJob& job, const PatchPlan& plan,
                            const ProgressFn& progress, const WholeFn& onWhole, const SleepFn& sleep) {
  const std::string part = partOf(job);
  std::int64_t fetched = 0;
  std::optional<fs::WriteFile> file;
  // Closed before any replace: Windows does not put a file in the place of one still open.
  std::optional<fs::ReadFile> old;

  auto whole = [&](const std::string& why) -> Result<Downloaded> {
    if (file) (void)file->close();
    old.reset();
    (void)fs::remove(part);
    if (!job.resume.empty()) (void)fs::remove(job.resume);
    if (onWhole) onWhole(why, fetched);
    const std::int64_t before = fetched;
    return runDownload(
        request, job,
        [&](const Received& r) {
          if (progress)
            progress(Received{r.added, before + r.received, r.expected > 0 ? before + r.expected : 0, r.kept});
        },
        sleep);
  };
  // A transport failure: the verified chunks written so far stay for the next pass.
  auto cutOff = [&](Error e) -> Result<Downloaded> {
    if (file) (void)file->close();
    return fail(std::move(e));
  };

  // The note of a whole transfer does not describe a patched temporary file.
  if (!job.resume.empty()) (void)fs::remove(job.resume);
  const std::size_t maxChunk = plan.index.params.max;
  auto storage = std::make_unique<char[]>(std::max(maxChunk, kReadStep));
  const std::span<char> buf(storage.get(), std::max(maxChunk, kReadStep));
  BackgroundDigest sha;

  if (plan.kept > 0) {
    auto f = fs::WriteFile::openToContinue(part);
    if (!f) return whole("the kept part cannot be opened");
    file = std::move(*f);
    for (std::int64_t have = 0; have < plan.kept;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(plan.kept - have, kReadStep));
      auto n = file->read(buf.first(want));
      if (!n || *n == 0) return whole("the kept part is shorter than it was");
      sha.update(std::string_view(buf.data(), *n));
      have += static_cast<std::int64_t>(*n);
    }
    if (auto cut = file->truncateHere(); !cut) return whole(cut.error().text);
  } else {
    if (auto made = ensureDir(job.target); !made) return fail(made.error());
    auto f = fs::WriteFile::create(part);
    if (!f) return fail(f.error());
    file = std::move(*f);
  }
  std::int64_t written = plan.kept, flushedUpTo = plan.kept;
  auto write = [&](std::span<const char> bytes) -> Status {
    if (auto w = file->write(std::string_view(bytes.data(), bytes.size())); !w) {
      // Most likely a full disk: what was written only takes room.
      (void)file->close();
      (void)fs::remove(part);
      return w;
    }
    sha.update(std::string_view(bytes.data(), bytes.size()));
    written += static_cast<std::int64_t>(bytes.size());
    // As a whole download does: the disk writes while the copy goes on, so the flush at the end is short.
    if (written - flushedUpTo >= kWritebackStep) {
      file->startWriteback(flushedUpTo, written - flushedUpTo);
      flushedUpTo = written;
    }
    return {};
  };

  for (const PatchStep& step : plan.steps) {
    if (!step.fetch) {
      if (!old) {
        auto o = fs::ReadFile::open(plan.source);
        if (!o) return whole("the old copy cannot be read");
        old = std::move(*o);
      }
      // Copies are not hashed one by one: the whole file's digest below
      // catches an old copy that changed since it was cut.
      for (std::int64_t done = 0; done < step.length;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(step.length - done, static_cast<std::int64_t>(buf.size())));
        if (!readExactly(*old, step.source + done, buf.first(want)))
          return whole("the old copy changed while it was read");
        if (auto w = write(buf.first(want)); !w) return fail(w.error());
        done += static_cast<std::int64_t>(want);
        if (progress) progress(Received{static_cast<std::int64_t>(want), fetched, plan.fetchBytes, false, true});
      }
      continue;
    }
    http::RequestOptions opts;
    opts.rangeFrom = step.offset;
    opts.rangeTo = step.offset + step.length - 1;
    auto resp = request(job.url, opts);
    if (!resp) return cutOff(resp.error());
    http::Response& r = **resp;
    if (r.status() != 206) return whole(fmt::format("http {} to a range request", r.status()));
    const auto range = contentRange(r.header("Content-Range"));
    if (!range || range->first != opts.rangeFrom || range->second != opts.rangeTo)
      return whole("the server sent another range than the one asked for");
    for (std::size_t i = step.firstChunk; i < step.firstChunk + step.chunks; ++i) {
      const chunks::Chunk& c = plan.index.chunks[i];
      std::size_t have = 0;
      while (have < c.length) {
        auto n = r.read(buf.subspan(have, std::min<std::size_t>(c.length - have, kReadStep)));
        if (!n) return cutOff(n.error());
        if (*n == 0) return cutOff(Error{fmt::format("download {} -> the range ended early", job.url)});
        have += *n;
        fetched += static_cast<std::int64_t>(*n);
        if (progress) progress(Received{static_cast<std::int64_t>(*n), fetched, plan.fetchBytes});
      }
      // Checked as it arrives, before it is written: the temporary file only ever holds verified chunks.
      if (chunks::hashOf(bytesOf(buf.first(c.length))) != c.hash) return whole("a fetched chunk failed its hash");
      if (auto w = write(buf.first(c.length)); !w) return fail(w.error());
    }
    char extra = 0;
    auto more = r.read(std::span<char>(&extra, 1));
    if (!more) return cutOff(more.error());
    if (*more != 0) return whole("the range was longer than asked");
    resp->reset();
  }

  old.reset();
  std::string digest = sha.finishHex();
  if (!sameDigest(digest, job.expectedSha)) return whole("the patched file's digest differs");
  if (job.onVerified) job.onVerified();
  if (auto synced = file->sync(); !synced) return cutOff(synced.error());
  if (auto closed = file->close(); !closed) return fail(closed.error());
  file.reset();
  Status replaced = job.syncDir ? atomicReplace(part, job.target, sleep) : replaceOnly(part, job.target, sleep);
  if (!replaced) return fail(replaced.error());
  return Downloaded{static_cast<std::int64_t>(plan.index.fileSize), std::move(digest), plan.kept > 0};
}

}  // namespace tarnwick::updater
