#pragma once

// The pieces of a download that the update pass runs as a pipeline: the body
// arrives on the pass's task, a second thread writes it to the temporary file
// and computes its digest from the very bytes written, and the flush, replace
// and verification of one file overlap the transfer of the next.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/session.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater::detail {

inline constexpr std::size_t kChunk = 65536;

// Writes the chunks of one file after another to their temporary files and
// hashes them, in the order given, on a thread of its own, so the transfer
// never waits for the disk. A small ring of chunk buffers bounds the memory it
// holds and how far the transfer can run ahead of the writes.
class ChunkSink {
 public:
  // What became of one file's chunks: the first write error, and the digest
  // of the bytes written (valid when every write succeeded).
  struct Outcome {
    Status written;
    std::string digest;
  };

  explicit ChunkSink(std::size_t buffers = 16);
  ~ChunkSink();
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;

  // A free chunk buffer of kChunk bytes; waits while every buffer is queued.
  std::span<char> acquire();
  // Later chunks go to `file`.
  void beginFile(std::shared_ptr<fs::WriteFile> file);
  // Writes and hashes the first `n` bytes of a buffer from acquire(), then
  // recycles it; n == 0 only recycles it.
  void give(std::span<char> buf, std::size_t n);
  // True once a write of the current file has failed; later chunks are dropped.
  bool failed() const { return file_ != 0 && failedFile_.load(std::memory_order_acquire) == file_; }
  // Ends the current file; ready once all its chunks are written.
  std::shared_future<Outcome> endFile();

 private:
  struct Job {
    char* buf = nullptr;
    std::size_t n = 0;
    std::shared_ptr<fs::WriteFile> begin;
    std::uint64_t number = 0;  // of the file begun
    std::shared_ptr<std::promise<Outcome>> end;
  };
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<char*> free_;
  std::vector<std::unique_ptr<char[]>> storage_;
  // Files are numbered from 1 as they begin; a failed write records the number
  // of its file, so a failure never carries over to the next file.
  std::uint64_t file_ = 0;
  std::atomic<std::uint64_t> failedFile_{0};
  bool stop_ = false;
  std::thread worker_;
};

// A complete body in its temporary file, not yet flushed. With a sink, the
// outcome tells when the writes are done, whether they succeeded, and the digest.
struct Part {
  std::shared_ptr<fs::WriteFile> file;
  std::string partPath;
  std::string target;
  std::int64_t bytes = 0;
  std::shared_future<ChunkSink::Outcome> outcome;
};

struct StreamOptions {
  // When set, the chunks are written and hashed there, on its thread.
  ChunkSink* sink = nullptr;
  // Polled before each read: true ends the download, removing its temporary file.
  std::function<bool()> abandoned;
};

// The download up to the end of the body, on a response already received:
// status test, folder, temporary file, the chunks with their progress events.
// `partCreated` (optional) tells afterwards whether the temporary was opened.
Result<Part> streamResponse(const Session& session, http::Response& resp, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal,
                            const StreamOptions& opts, bool* partCreated = nullptr);

// Flush to stable storage, close, replace the target.
Status commitPart(Part part, const SleepFn& sleep);

// Replaces the target as atomicReplace does, without flushing the folder entry.
Status replaceOnly(const std::string& source, const std::string& target, const SleepFn& sleep);

// Finishes downloads while the next ones stream in. The flushes to stable
// storage, which wait for the disk, run on a few threads at once (the file
// system commits concurrent flushes together); the replaces and checks then
// happen strictly in the order given, each only after its own flush, and the
// changed folder entries are flushed before drain() returns. After the first failure every later
// job is dropped and its temporary file removed: those files were fetched
// ahead and must leave no trace of a pass that had already failed.
class Committer {
 public:
  struct Job {
    Part part;  // with the sink's outcome
    std::string expectedSha;
    std::string manifestPath;  // for the error text
  };
  Committer(SleepFn sleep, std::size_t maxPending, unsigned flushers = 4);
  ~Committer();
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // Waits while maxPending jobs are unfinished.
  void submit(Job job);
  bool failed() const;
  // Waits until every job is done and every changed folder entry flushed; the first failure, if any.
  Status drain();

 private:
  struct Slot {
    explicit Slot(Job j) : job(std::move(j)) {}
    Job job;
    bool flushed = false;  // the flush is over (successfully or not)
    Status flushResult;
  };
  void flushLoop();
  void replaceLoop();
  bool idle() const;

  SleepFn sleep_;
  std::size_t maxPending_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Slot>> order_;    // not yet replaced, in the order given
  std::deque<std::shared_ptr<Slot>> toFlush_;  // not yet taken by a flusher
  std::deque<std::string> toSyncDir_;
  // Folders whose entries changed; flushed once each when the pass drains,
  // rather than once per file: every flush of a file commits the file
  // system's journal, so the entries before it are mostly durable already.
  std::set<std::string> replacedDirs_;
  int busyFlushers_ = 0;
  bool replacing_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  std::vector<std::thread> flushers_;
  std::thread replacer_;
};

}  // namespace tarnwick::updater::detail
