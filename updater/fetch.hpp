#pragma once

// The pieces of a download that the update pass runs as a pipeline: the body
// streams into its temporary file on the pass's task, its digest is computed
// from the same bytes on a second thread, and the flush, replace and
// verification of one file overlap the transfer of the next.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/app_core.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater::detail {

inline constexpr std::size_t kChunk = 65536;

// Hashes the chunks of one file after another, in the order given, on a thread
// of its own. A small ring of chunk buffers bounds the memory it holds.
class ChunkHasher {
 public:
  explicit ChunkHasher(std::size_t buffers = 8);
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // A free chunk buffer of kChunk bytes; waits while every buffer is queued.
  std::span<char> acquire();
  // Hashes the first `n` bytes of a buffer from acquire(), then recycles it.
  void give(std::span<char> buf, std::size_t n);
  // Ends the current file: the digest of every byte given since the last end.
  std::shared_future<std::string> endFile();

 private:
  struct Job {
    char* buf = nullptr;
    std::size_t n = 0;
    std::shared_ptr<std::promise<std::string>> end;
  };
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<char*> free_;
  std::vector<std::unique_ptr<char[]>> storage_;
  bool stop_ = false;
  std::thread worker_;
};

// A complete body in its temporary file, written but not yet flushed.
struct Part {
  fs::WriteFile file;
  std::string partPath;
  std::string target;
  std::int64_t bytes = 0;
};

struct StreamOptions {
  // When set, the chunk buffers come from it and each chunk is hashed there.
  ChunkHasher* hasher = nullptr;
  // Polled before each read: true ends the download, removing its temporary file.
  std::function<bool()> abandoned;
};

// The download up to the end of the body, on a response already received:
// status test, folder, temporary file, the chunks with their progress events.
// `partCreated` (optional) tells afterwards whether the temporary was opened.
Result<Part> streamResponse(const AppCore& app, http::Response& resp, const std::string& url, const std::string& target,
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
// folder entries are flushed afterwards. After the first failure every later
// job is dropped and its temporary file removed: those files were fetched
// ahead and must leave no trace of a pass that had already failed.
class Committer {
 public:
  struct Job {
    Part part;
    std::shared_future<std::string> digest;  // of the bytes written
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
  // Waits until every job is done and every folder entry flushed; the first failure, if any.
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
  int busyFlushers_ = 0;
  bool replacing_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  std::vector<std::thread> flushers_;
  std::thread replacer_;
};

}  // namespace tarnwick::updater::detail
