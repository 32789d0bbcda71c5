#include "updater/download.hpp"

#include <algorithm>
#include <thread>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/digest.hpp"
#include "updater/fetch.hpp"

namespace tarnwick::updater {

void realSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Result<std::unique_ptr<http::Response>> httpGETNotSecuence(const AppCore& app, const std::string& url) {
  return http::Client::shared().get(app.safeCtx(), url);
}

Status ensureDir(const std::string& filePath) { return fs::mkdirAll(path::dir(filePath), 0755); }

Status atomicReplace(const std::string& source, const std::string& target, const SleepFn& sleep) {
  if (auto done = detail::replaceOnly(source, target, sleep); !done) return done;
  // Best effort: the file is in place either way; this only makes the new
  // folder entry survive a power cut.
  (void)fs::syncDir(path::dir(target));
  return {};
}

Status detail::replaceOnly(const std::string& source, const std::string& target, const SleepFn& sleep) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    // One rename puts the new file in place, so the target is never missing.
    Status done = fs::rename(source, target);
    if (!done) {
      // A rename cannot put a file over a folder; an empty folder gives way,
      // as it would to a removal.
      if (auto st = fs::stat(target); st && st->isDir && fs::remove(target)) done = fs::rename(source, target);
    }
    if (done) return {};
    sleep(kReplaceWait);
  }
  return failf("failed to replace {} after {} attempts", target, kReplaceAttempts);
}

Status downloadWithProgress(const AppCore& app, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal) {
  auto resp = httpGETNotSecuence(app, url);
  if (!resp) return fail(resp.error());
  auto part = detail::streamResponse(app, **resp, url, target, expectedSize, downloadTotal, runningTotal, {});
  // The body has ended either way; give the connection back before the flush.
  resp->reset();
  if (!part) return fail(part.error());
  return detail::commitPart(std::move(*part), realSleep);
}

}  // namespace tarnwick::updater

namespace tarnwick::updater::detail {

namespace {
// Start writing back every 8 MiB as it arrives, so the flush at the end has
// little left to wait for and the disk works while the network does.
constexpr std::int64_t kWritebackStep = 8 << 20;
}  // namespace

Result<Part> streamResponse(const AppCore& app, http::Response& resp, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal,
                            const StreamOptions& opts, bool* partCreated) {
  if (partCreated) *partCreated = false;
  if (resp.status() != 200) return failf("download {} -> http {}", url, resp.status());
  if (auto made = ensureDir(target); !made) return fail(made.error());
  std::string partPath = target + ".part";
  auto file = fs::WriteFile::create(partPath);
  if (!file) return fail(file.error());
  if (partCreated) *partCreated = true;

  std::unique_ptr<char[]> own;
  std::span<char> buf;
  if (!opts.hasher) {
    own = std::make_unique<char[]>(kChunk);
    buf = std::span<char>(own.get(), kChunk);
  }
  // A transparently decompressed body is longer than its declared length.
  std::int64_t expected = expectedSize;
  if (auto declared = resp.contentLength(); declared && *declared > 0 && !resp.decompressed()) expected = *declared;

  std::int64_t received = 0;
  std::int64_t flushedUpTo = 0;
  for (;;) {
    if (opts.abandoned && opts.abandoned()) {
      (void)file->close();
      (void)fs::remove(partPath);
      return fail("download abandoned");
    }
    if (opts.hasher) buf = opts.hasher->acquire();
    auto n = resp.read(buf);
    if (!n || *n == 0) {
      if (opts.hasher) opts.hasher->give(buf, 0);
      if (!n) {
        (void)file->close();
        return fail(n.error());
      }
      break;
    }
    if (auto w = file->write(std::string_view(buf.data(), *n)); !w) {
      if (opts.hasher) opts.hasher->give(buf, 0);
      (void)file->close();
      return fail(w.error());
    }
    if (opts.hasher) opts.hasher->give(buf, *n);
    received += static_cast<std::int64_t>(*n);
    if (runningTotal) *runningTotal += static_cast<std::int64_t>(*n);
    if (expected > 0) app.emit("update:fileProgress", static_cast<double>(received) / static_cast<double>(expected));
    if (downloadTotal > 0 && runningTotal) {
      app.emit("update:totalProgress", static_cast<double>(*runningTotal) / static_cast<double>(downloadTotal));
    }
    if (received - flushedUpTo >= kWritebackStep) {
      file->startWriteback(flushedUpTo, received - flushedUpTo);
      flushedUpTo = received;
    }
  }
  return Part{std::move(*file), std::move(partPath), target, received};
}

Status commitPart(Part part, const SleepFn& sleep) {
  if (auto synced = part.file.sync(); !synced) {
    (void)part.file.close();
    return synced;
  }
  if (auto closed = part.file.close(); !closed) return closed;
  return atomicReplace(part.partPath, part.target, sleep);
}

ChunkHasher::ChunkHasher(std::size_t buffers) {
  for (std::size_t i = 0; i < buffers; ++i) {
    storage_.push_back(std::make_unique<char[]>(kChunk));
    free_.push_back(storage_.back().get());
  }
  worker_ = std::thread([this] { run(); });
}

ChunkHasher::~ChunkHasher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

std::span<char> ChunkHasher::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !free_.empty(); });
  char* b = free_.back();
  free_.pop_back();
  return std::span<char>(b, kChunk);
}

void ChunkHasher::give(std::span<char> buf, std::size_t n) {
  {
    std::lock_guard lock(mu_);
    if (n == 0) {
      free_.push_back(buf.data());
    } else {
      jobs_.push_back(Job{buf.data(), n, nullptr});
    }
  }
  cv_.notify_all();
}

std::shared_future<std::string> ChunkHasher::endFile() {
  auto p = std::make_shared<std::promise<std::string>>();
  std::shared_future<std::string> f = p->get_future().share();
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{nullptr, 0, std::move(p)});
  }
  cv_.notify_all();
  return f;
}

void ChunkHasher::run() {
  Sha256 sha;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job.buf) {
      sha.update(std::string_view(job.buf, job.n));
      {
        std::lock_guard lock(mu_);
        free_.push_back(job.buf);
      }
      cv_.notify_all();
    } else {
      job.end->set_value(sha.finishHex());
    }
  }
}

Committer::Committer(SleepFn sleep, std::size_t maxPending, unsigned flushers)
    : sleep_(std::move(sleep)), maxPending_(maxPending ? maxPending : 1) {
  for (unsigned i = 0; i < std::max(flushers, 1u); ++i) flushers_.emplace_back([this] { flushLoop(); });
  replacer_ = std::thread([this] { replaceLoop(); });
}

Committer::~Committer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : flushers_) t.join();
  replacer_.join();
}

void Committer::submit(Job job) {
  auto slot = std::make_shared<Slot>(std::move(job));
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return order_.size() < maxPending_; });
  order_.push_back(slot);
  toFlush_.push_back(std::move(slot));
  cv_.notify_all();
}

bool Committer::failed() const {
  std::lock_guard lock(mu_);
  return error_.has_value();
}

bool Committer::idle() const {
  return order_.empty() && toFlush_.empty() && toSyncDir_.empty() && busyFlushers_ == 0 && !replacing_;
}

Status Committer::drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return idle(); });
  if (error_) return fail(*error_);
  return {};
}

void Committer::flushLoop() {
  for (;;) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || !toFlush_.empty() || !toSyncDir_.empty(); });
    if (!toFlush_.empty()) {
      auto slot = std::move(toFlush_.front());
      toFlush_.pop_front();
      const bool drop = error_.has_value();
      ++busyFlushers_;
      lock.unlock();
      Status result;
      if (drop) {
        (void)slot->job.part.file.close();  // removed by the replacer, unflushed
      } else if (result = slot->job.part.file.sync(); !result) {
        (void)slot->job.part.file.close();
      } else {
        result = slot->job.part.file.close();
      }
      lock.lock();
      slot->flushResult = std::move(result);
      slot->flushed = true;
      --busyFlushers_;
    } else if (!toSyncDir_.empty()) {
      std::string dir = std::move(toSyncDir_.front());
      toSyncDir_.pop_front();
      ++busyFlushers_;
      lock.unlock();
      // Best effort, as in atomicReplace: the file is in place either way.
      (void)fs::syncDir(dir);
      lock.lock();
      --busyFlushers_;
    } else {
      return;  // stopping, nothing left
    }
    lock.unlock();
    cv_.notify_all();
  }
}

void Committer::replaceLoop() {
  for (;;) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (stop_ && order_.empty()) || (!order_.empty() && order_.front()->flushed); });
    if (order_.empty()) return;
    auto slot = std::move(order_.front());
    order_.pop_front();
    const bool drop = error_.has_value();
    replacing_ = true;
    lock.unlock();
    cv_.notify_all();  // room for the next submit

    Job& job = slot->job;
    Status result;
    std::string replacedDir;
    if (drop) {
      (void)fs::remove(job.part.partPath);
    } else if (!slot->flushResult) {
      result = slot->flushResult;
    } else if (result = replaceOnly(job.part.partPath, job.part.target, sleep_); result) {
      replacedDir = path::dir(job.part.target);
      // The digest of the very bytes that were written and flushed: the same
      // answer a re-read of the target gives, without reading it again.
      if (!sameDigest(job.digest.get(), job.expectedSha)) result = failf("checksum mismatch for {}", job.manifestPath);
    }

    lock.lock();
    if (!result && !error_) error_ = result.error();
    if (!replacedDir.empty() && std::find(toSyncDir_.begin(), toSyncDir_.end(), replacedDir) == toSyncDir_.end()) {
      toSyncDir_.push_back(std::move(replacedDir));
    }
    replacing_ = false;
    lock.unlock();
    cv_.notify_all();
  }
}

}  // namespace tarnwick::updater::detail
