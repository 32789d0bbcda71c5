#include "updater/download.hpp"

#include <algorithm>
#include <thread>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/digest.hpp"
#include "updater/fetch.hpp"

namespace tarnwick::updater {

void realSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Result<std::unique_ptr<http::Response>> httpGETNotSequence(const Context& ctx, const std::string& url) {
  return http::Client::shared().get(ctx, url);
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

Status downloadWithProgress(const Session& session, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal) {
  auto resp = httpGETNotSequence(session.ctx, url);
  if (!resp) return fail(resp.error());
  auto part = detail::streamResponse(session, **resp, url, target, expectedSize, downloadTotal, runningTotal, {});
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

Result<Part> streamResponse(const Session& session, http::Response& resp, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal,
                            const StreamOptions& opts, bool* partCreated) {
  if (partCreated) *partCreated = false;
  if (resp.status() != 200) return failf("download {} -> http {}", url, resp.status());
  if (auto made = ensureDir(target); !made) return fail(made.error());
  std::string partPath = target + ".part";
  auto created = fs::WriteFile::create(partPath);
  if (!created) return fail(created.error());
  if (partCreated) *partCreated = true;
  auto file = std::make_shared<fs::WriteFile>(std::move(*created));

  ChunkSink* sink = opts.sink;
  std::unique_ptr<char[]> own;
  std::span<char> buf;
  if (sink) {
    sink->beginFile(file);
  } else {
    own = std::make_unique<char[]>(kChunk);
    buf = std::span<char>(own.get(), kChunk);
  }
  // On every failure the temporary file ends closed, holding the bytes written so far.
  auto stop = [&](Error why) -> Result<Part> {
    if (sink) {
      Status written = sink->endFile().get().written;
      if (!written) why = written.error();
    }
    (void)file->close();
    return fail(std::move(why));
  };

  // A transparently decompressed body is longer than its declared length.
  std::int64_t expected = expectedSize;
  if (auto declared = resp.contentLength(); declared && *declared > 0 && !resp.decompressed()) expected = *declared;

  std::int64_t received = 0;
  std::int64_t flushedUpTo = 0;
  for (;;) {
    if (opts.abandoned && opts.abandoned()) {
      auto r = stop(Error("download abandoned"));
      (void)fs::remove(partPath);
      return r;
    }
    if (sink) buf = sink->acquire();
    auto n = resp.read(buf);
    if (!n || *n == 0 || (sink && sink->failed())) {
      if (sink) sink->give(buf, 0);
      if (sink && sink->failed()) return stop(Error("write failed"));  // replaced by the write error
      if (!n) return stop(n.error());
      break;
    }
    if (sink) {
      sink->give(buf, *n);
    } else if (auto w = file->write(std::string_view(buf.data(), *n)); !w) {
      return stop(w.error());
    }
    received += static_cast<std::int64_t>(*n);
    if (runningTotal) *runningTotal += static_cast<std::int64_t>(*n);
    if (expected > 0) session.emit("update:fileProgress", static_cast<double>(received) / static_cast<double>(expected));
    if (downloadTotal > 0 && runningTotal) {
      session.emit("update:totalProgress", static_cast<double>(*runningTotal) / static_cast<double>(downloadTotal));
    }
    if (!sink && received - flushedUpTo >= kWritebackStep) {
      file->startWriteback(flushedUpTo, received - flushedUpTo);
      flushedUpTo = received;
    }
  }
  Part part{std::move(file), std::move(partPath), target, received, {}};
  if (sink) part.outcome = sink->endFile();
  return part;
}

Status commitPart(Part part, const SleepFn& sleep) {
  if (part.outcome.valid()) {
    if (Status written = part.outcome.get().written; !written) {
      (void)part.file->close();
      return written;
    }
  }
  if (auto synced = part.file->sync(); !synced) {
    (void)part.file->close();
    return synced;
  }
  if (auto closed = part.file->close(); !closed) return closed;
  return atomicReplace(part.partPath, part.target, sleep);
}

ChunkSink::ChunkSink(std::size_t buffers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(buffers, 1); ++i) {
    storage_.push_back(std::make_unique<char[]>(kChunk));
    free_.push_back(storage_.back().get());
  }
  worker_ = std::thread([this] { run(); });
}

ChunkSink::~ChunkSink() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

std::span<char> ChunkSink::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !free_.empty(); });
  char* b = free_.back();
  free_.pop_back();
  return std::span<char>(b, kChunk);
}

void ChunkSink::beginFile(std::shared_ptr<fs::WriteFile> file) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{nullptr, 0, std::move(file), ++file_, nullptr});
  }
  cv_.notify_all();
}

void ChunkSink::give(std::span<char> buf, std::size_t n) {
  {
    std::lock_guard lock(mu_);
    if (n == 0) {
      free_.push_back(buf.data());
    } else {
      jobs_.push_back(Job{buf.data(), n, nullptr, 0, nullptr});
    }
  }
  cv_.notify_all();
}

std::shared_future<ChunkSink::Outcome> ChunkSink::endFile() {
  auto p = std::make_shared<std::promise<Outcome>>();
  std::shared_future<Outcome> f = p->get_future().share();
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{nullptr, 0, nullptr, 0, std::move(p)});
  }
  cv_.notify_all();
  return f;
}

void ChunkSink::run() {
  Sha256 sha;
  std::shared_ptr<fs::WriteFile> file;
  std::uint64_t number = 0;
  Status written;
  std::int64_t offset = 0;
  std::int64_t flushedUpTo = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job.begin) {
      file = std::move(job.begin);
      number = job.number;
      written = {};
      offset = flushedUpTo = 0;
    } else if (job.buf) {
      if (written && file) {
        written = file->write(std::string_view(job.buf, job.n));
        if (written) {
          sha.update(std::string_view(job.buf, job.n));
          offset += static_cast<std::int64_t>(job.n);
          if (offset - flushedUpTo >= kWritebackStep) {
            file->startWriteback(flushedUpTo, offset - flushedUpTo);
            flushedUpTo = offset;
          }
        } else {
          failedFile_.store(number, std::memory_order_release);
        }
      }
      {
        std::lock_guard lock(mu_);
        free_.push_back(job.buf);
      }
      cv_.notify_all();
    } else if (job.end) {
      std::string digest = sha.finishHex();
      job.end->set_value(Outcome{written, written ? std::move(digest) : std::string()});
      file.reset();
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
  // The folder entries of every replace, each folder once, on all flushers.
  for (auto& dir : replacedDirs_) toSyncDir_.push_back(dir);
  replacedDirs_.clear();
  cv_.notify_all();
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
      fs::WriteFile& file = *slot->job.part.file;
      // The sink has written every chunk once its outcome is ready.
      Status written = slot->job.part.outcome.valid() ? slot->job.part.outcome.get().written : Status{};
      if (drop) {
        (void)file.close();  // removed by the replacer, unflushed
      } else if (!written) {
        (void)file.close();
        result = std::move(written);
      } else if (result = file.sync(); !result) {
        (void)file.close();
      } else {
        result = file.close();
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
      const std::string digest = job.part.outcome.valid() ? job.part.outcome.get().digest : std::string();
      if (!sameDigest(digest, job.expectedSha)) result = failf("checksum mismatch for {}", job.manifestPath);
    }

    lock.lock();
    if (!result && !error_) error_ = result.error();
    if (!replacedDir.empty()) replacedDirs_.insert(std::move(replacedDir));
    replacing_ = false;
    lock.unlock();
    cv_.notify_all();
  }
}

}  // namespace tarnwick::updater::detail
