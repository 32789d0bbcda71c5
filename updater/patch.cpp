#include "updater/patch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
// Cutting runs at some 4 GB/s a core and hashing the chunks at 2: a large
// old copy is cut in pieces on up to this many threads at once.
constexpr unsigned kMaxCutters = 8;

using ChunkSet = std::unordered_set<chunks::Hash, chunks::HashOf>;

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

// Hashes the new file on a thread of its own, fed whole blocks by move: the
// next read and write overlap it. At some 2 GB/s a core it is the slowest
// step of copying a gigabyte from the old copy. Blocks are handed back for
// reuse once hashed, so the copy allocates a few of them in all.
class BackgroundDigest {
 public:
  BackgroundDigest() : worker_([this] { run(); }) {}
  ~BackgroundDigest() { stop(); }
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // An empty block to fill: a hashed one when there is one.
  std::vector<char> block() {
    std::lock_guard lock(mu_);
    if (spare_.empty()) {
      std::vector<char> b;
      b.reserve(kBlock);
      return b;
    }
    std::vector<char> b = std::move(spare_.back());
    spare_.pop_back();
    b.clear();
    return b;
  }
  // Waits while a few blocks are already waiting: a few MiB at most.
  void hand(std::vector<char>&& b) {
    if (b.empty()) return;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.size() < kDepth; });
    queue_.push_back(std::move(b));
    changed_.notify_all();
  }
  void update(std::string_view bytes) {
    std::vector<char> b = block();
    b.assign(bytes.begin(), bytes.end());
    hand(std::move(b));
  }
  std::string finishHex() {
    stop();
    return hex_;
  }

  static constexpr std::size_t kBlock = 1 << 20;

 private:
  static constexpr std::size_t kDepth = 4;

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
      std::vector<char> b;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) break;
        b = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      sha_.update(std::string_view(b.data(), b.size()));
      std::lock_guard lock(mu_);
      if (spare_.size() < kDepth + 2 && b.capacity() >= kBlock) spare_.push_back(std::move(b));
    }
    hex_ = sha_.finishHex();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  bool done_ = false;
  Sha256 sha_;
  std::string hex_;
  std::thread worker_;  // last: starts once the fields above exist
};

// The ranges of a patch, fetched on a thread of their own while the old
// copy is copied: on a line with any latency the requests would otherwise
// wait in turn between the copies. Each chunk is checked against its hash as
// it arrives and waits, in file order, until the writing gets to it; at most
// kAhead bytes of them wait at once.
class RangeFetcher {
 public:
  // How the fetching ended early: `whole` for an answer no patch can use
  // (the file comes whole), otherwise the transport failed.
  struct Failure {
    bool whole = false;
    Error error;
  };

  RangeFetcher(const Requester& request, const DownloadJob& job, const PatchPlan& plan, const ProgressFn& progress)
      : request_(request), job_(job), plan_(plan), progress_(progress), worker_([this] { run(); }) {}
  ~RangeFetcher() { stop(); }
  RangeFetcher(const RangeFetcher&) = delete;
  RangeFetcher& operator=(const RangeFetcher&) = delete;

  // The next fetched chunk in file order; nullopt once the fetching failed.
  std::optional<std::vector<char>> next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
    if (ready_.empty()) return std::nullopt;
    std::vector<char> c = std::move(ready_.front());
    ready_.pop_front();
    waiting_ -= c.size();
    changed_.notify_all();
    return c;
  }
  // An answer no patch can use: the copying need not go on.
  bool givenUp() {
    std::lock_guard lock(mu_);
    return failure_ && failure_->whole;
  }
  // Ends the fetching (at its next read at the latest) and waits for it.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  // After stop().
  std::optional<Failure> failure() const { return failure_; }
  std::int64_t fetched() const { return fetched_; }

  static constexpr std::size_t kAhead = 16 << 20;

 private:
  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }
  // Records how the fetching ended (the first failure stands); false, for the step to return.
  bool failed(bool whole, Error e) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = Failure{whole, std::move(e)};
    changed_.notify_all();
    return false;
  }
  void run() {
    for (const PatchStep& step : plan_.steps) {
      if (!step.fetch) continue;
      if (stopping()) return;
      if (!fetchStep(step)) return;
    }
  }
  bool fetchStep(const PatchStep& step) {
    http::RequestOptions opts;
    opts.rangeFrom = step.offset;
    opts.rangeTo = step.offset + step.length - 1;
    auto resp = request_(job_.url, opts);
    if (!resp) return failed(false, resp.error());
    http::Response& r = **resp;
    if (r.status() != 206) return failed(true, Error{fmt::format("http {} to a range request", r.status())});
    const auto range = contentRange(r.header("Content-Range"));
    if (!range || range->first != opts.rangeFrom || range->second != opts.rangeTo)
      return failed(true, Error{"the server sent another range than the one asked for"});
    for (std::size_t i = step.firstChunk; i < step.firstChunk + step.chunks; ++i) {
      const chunks::Chunk& c = plan_.index.chunks[i];
      std::vector<char> bytes(c.length);
      std::size_t have = 0;
      while (have < c.length) {
        if (stopping()) return false;
        auto n = r.read(std::span<char>(bytes).subspan(have, std::min<std::size_t>(c.length - have, kReadStep)));
        if (!n) return failed(false, n.error());
        if (*n == 0) return failed(false, Error{fmt::format("download {} -> the range ended early", job_.url)});
        have += *n;
        fetched_ += static_cast<std::int64_t>(*n);
        if (progress_)
          progress_(Received{static_cast<std::int64_t>(*n), fetched_.load(), plan_.fetchBytes});
      }
      // Checked as it arrives, before it is written: the temporary file only ever holds verified chunks.
      if (chunks::hashOf(bytesOf(bytes)) != c.hash) return failed(true, Error{"a fetched chunk failed its hash"});
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || ready_.empty() || waiting_ + bytes.size() <= kAhead; });
      if (stopping_) return false;
      waiting_ += bytes.size();
      ready_.push_back(std::move(bytes));
      changed_.notify_all();
    }
    char extra = 0;
    auto more = r.read(std::span<char>(&extra, 1));
    if (!more) return failed(false, more.error());
    if (*more != 0) return failed(true, Error{"the range was longer than asked"});
    return true;
  }

  const Requester& request_;
  const DownloadJob& job_;
  const PatchPlan& plan_;
  const ProgressFn& progress_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> ready_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
  std::optional<Failure> failure_;
  std::atomic<std::int64_t> fetched_{0};
  std::jthread worker_;  // last: starts once the fields above exist
};

}  // namespace

ChunkPlaces findChunks(const std::string& old, const chunks::Index& index, std::int64_t piece) {
  ChunkPlaces places;
  auto st = fs::stat(old);
  if (!st || st->isDir || st->size <= 0) return places;
  ChunkSet wanted;
  std::unordered_set<std::uint32_t> lengths;  // a chunk of another length cannot be one of the index's
  for (const chunks::Chunk& c : index.chunks) {
    wanted.insert(c.hash);
    lengths.insert(c.length);
  }
  const std::int64_t size = st->size;
  const auto cutters = static_cast<std::int64_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCutters));
  const std::int64_t pieces = std::clamp<std::int64_t>((size - 1) / std::max<std::int64_t>(piece, 1) + 1, 1, cutters);
  const std::int64_t per = (size - 1) / pieces + 1;
  // A piece's cutter starts mid-file, where the publisher's cuts may not
  // fall: its first cut or two are its own, and its chunks there match
  // nothing. The cutter before it goes on past the piece's start until the
  // cuts meet again, which on any data takes a chunk or two; four of the
  // longest leave room to spare. A miss would only fetch a chunk more.
  const std::int64_t overlap = 4 * static_cast<std::int64_t>(index.params.max);
  std::vector<ChunkPlaces> found(static_cast<std::size_t>(pieces));
  auto cut = [&](std::int64_t k) {
    auto f = fs::ReadFile::open(old);
    if (!f) return;
    const std::int64_t from = k * per;
    const std::int64_t to = std::min(size, from + per + (k + 1 < pieces ? overlap : 0));
    std::int64_t at = from;
    ChunkPlaces& mine = found[static_cast<std::size_t>(k)];
    // A read error leaves what was found so far: the copies are checked again at the end.
    (void)chunks::forEachChunk(
        [&](std::span<char> buf) -> Result<std::size_t> {
          if (at >= to) return std::size_t{0};
          auto n = f->readAt(at, buf.first(static_cast<std::size_t>(std::min<std::int64_t>(
                                     to - at, static_cast<std::int64_t>(buf.size())))));
          if (n) at += static_cast<std::int64_t>(*n);
          return n;
        },
        index.params,
        [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
          if (!lengths.contains(static_cast<std::uint32_t>(bytes.size()))) return {};
          const chunks::Hash h = chunks::hashOf(bytes);
          if (wanted.contains(h)) mine.try_emplace(h, from + static_cast<std::int64_t>(offset));
          return {};
        });
  };
  {
    std::vector<std::jthread> pool;
    for (std::int64_t k = 1; k < pieces; ++k) pool.emplace_back(cut, k);
    cut(0);
  }
  // The first place in the file wins, so copies that lie together join into one read.
  for (const ChunkPlaces& mine : found) {
    for (const auto& [h, at] : mine) {
      auto [it, fresh] = places.try_emplace(h, at);
      if (!fresh && at < it->second) it->second = at;
    }
  }
  return places;
}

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
  const ChunkPlaces places = findChunks(job.target, plan.index);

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
  std::optional<fs::WriteFile> file;
  // Closed before any replace: Windows does not put a file in the place of one still open.
  std::optional<fs::ReadFile> old;
  std::optional<RangeFetcher> ranges;
  auto fetched = [&] { return ranges ? ranges->fetched() : std::int64_t{0}; };

  // `keepPart`: the temporary file holds only verified chunks and stays
  // until the whole download's answer arrives (that download has no resume
  // note, so it writes the file afresh): a pause, a quit or a network that is
  // down fails its request before anything is lost.
  auto whole = [&](const std::string& why, bool keepPart = false) -> Result<Downloaded> {
    if (ranges) ranges->stop();
    if (file) (void)file->close();
    old.reset();
    if (!keepPart) (void)fs::remove(part);
    if (!job.resume.empty()) (void)fs::remove(job.resume);
    const std::int64_t before = fetched();
    if (onWhole) onWhole(why, before);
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
    if (ranges) ranges->stop();
    if (file) (void)file->close();
    return fail(std::move(e));
  };
  // Where the fetching ended early, the file comes whole. A range that the
  // transport failed (a reset, an empty reply, a body cut short) may be what
  // a server or proxy does to every ranged request while whole downloads
  // work: retrying the patch would fail the same way on every pass.
  auto fetchFailed = [&]() -> Result<Downloaded> {
    ranges->stop();
    const auto f = ranges->failure();
    if (!f) return cutOff(Error{fmt::format("download {} -> the ranges ended early", job.url)});
    return f->whole ? whole(f->error.text) : whole(f->error.text, /*keepPart=*/true);
  };

  // The note of a whole transfer does not describe a patched temporary file.
  if (!job.resume.empty()) (void)fs::remove(job.resume);
  BackgroundDigest sha;

  if (plan.kept > 0) {
    auto f = fs::WriteFile::openToContinue(part);
    if (!f) return whole("the kept part cannot be opened");
    file = std::move(*f);
    auto buf = std::make_unique<char[]>(kReadStep);
    for (std::int64_t have = 0; have < plan.kept;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(plan.kept - have, kReadStep));
      auto n = file->read(std::span<char>(buf.get(), want));
      if (!n || *n == 0) return whole("the kept part is shorter than it was");
      sha.update(std::string_view(buf.get(), *n));
      have += static_cast<std::int64_t>(*n);
    }
    if (auto cut = file->truncateHere(); !cut) return whole(cut.error().text);
  } else {
    if (auto made = ensureDir(job.target); !made) return fail(made.error());
    // As for a whole download: an empty folder in the way gives way, anything else is named.
    if (auto st = fs::stat(part); st && st->isDir && !fs::remove(part))
      return failf("temporary file {} is a folder that is not empty", part);
    auto f = fs::WriteFile::create(part);
    if (!f) return fail(f.error());
    file = std::move(*f);
  }
  if (plan.fetchBytes > 0) ranges.emplace(request, job, plan, progress);

  std::int64_t written = plan.kept, flushedUpTo = plan.kept;
  // Writes a block and hands it to the digest.
  auto write = [&](std::vector<char>&& bytes) -> Status {
    if (auto w = file->write(std::string_view(bytes.data(), bytes.size())); !w) {
      // Most likely a full disk: what was written only takes room.
      if (ranges) ranges->stop();
      (void)file->close();
      (void)fs::remove(part);
      return w;
    }
    written += static_cast<std::int64_t>(bytes.size());
    sha.hand(std::move(bytes));
    // As a whole download does: the disk writes while the copy goes on, so the flush at the end is short.
    if (written - flushedUpTo >= kWritebackStep) {
      file->startWriteback(flushedUpTo, written - flushedUpTo);
      flushedUpTo = written;
    }
    return {};
  };

  for (const PatchStep& step : plan.steps) {
    if (step.fetch) {
      for (std::size_t i = 0; i < step.chunks; ++i) {
        auto chunk = ranges->next();
        if (!chunk) return fetchFailed();
        if (auto w = write(std::move(*chunk)); !w) return fail(w.error());
      }
      continue;
    }
    if (!old) {
      auto o = fs::ReadFile::open(plan.source);
      if (!o) return whole("the old copy cannot be read");
      old = std::move(*o);
    }
    // Copies are not hashed one by one: the whole file's digest below
    // catches an old copy that changed since it was cut.
    for (std::int64_t done = 0; done < step.length;) {
      if (ranges && ranges->givenUp()) return fetchFailed();
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(step.length - done, static_cast<std::int64_t>(BackgroundDigest::kBlock)));
      std::vector<char> block = sha.block();
      block.resize(want);
      if (!readExactly(*old, step.source + done, block)) return whole("the old copy changed while it was read");
      if (auto w = write(std::move(block)); !w) return fail(w.error());
      done += static_cast<std::int64_t>(want);
      if (progress) progress(Received{static_cast<std::int64_t>(want), 0, plan.fetchBytes, false, true});
    }
  }

  if (ranges) ranges->stop();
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
