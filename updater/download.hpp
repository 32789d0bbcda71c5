#pragma once

// The one download pipeline of the update pass and the self-update:
// request -> sink (a temporary file beside the target, created fresh) ->
// digest fed with the very bytes written -> verify -> commit (flush, one-step
// replace, folder flush) or abort (the temporary file removed).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"

namespace tarnwick::updater {

// GET of a full address through the shared client, bound to `ctx`.
Result<std::unique_ptr<http::Response>> httpGETNotSequence(const Context& ctx, const std::string& url);

// The wait between two replace attempts; tests pass one that only counts.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
void realSleep(std::chrono::milliseconds d);

// Sends one GET; the pipeline's only way to the network.
using Requester =
    std::function<Result<std::unique_ptr<http::Response>>(const std::string& url, const http::RequestOptions& opts)>;
// Requests through the shared client, bound to `ctx`.
Requester sharedRequester(const Context& ctx);

// Files below this are never resumed: fetching them again costs less than a round trip of doubt.
inline constexpr std::int64_t kResumeMin = 1ll << 20;

struct DownloadJob {
  std::string url;
  std::string target;
  std::string part;    // the temporary file; empty: target + ".part"
  std::string resume;  // where the server's validator is kept for a resume; empty: never resumed
  // The length the caller expects, for the file fraction; <= 0: unknown.
  std::int64_t expectedSize = 0;
  // A body longer than this can never be the file: it fails at once and its
  // temporary file goes. < 0: no limit.
  std::int64_t maxBytes = -1;
  // When set, the digest is checked before the replace; a mismatch removes
  // the temporary file, keeps the target, and fails with `mismatchText`.
  std::string expectedSha;
  std::string mismatchText;
  // Flush the folder entry after the replace (a pass flushes each folder once at its end instead).
  bool syncDir = true;
  // Called once the body is complete and verified, before the flush and the
  // replace: the network part of the download is over.
  std::function<void()> onVerified;
};

struct Downloaded {
  std::int64_t bytes = 0;  // the file's length
  std::string digest;      // SHA-256 hex of the bytes written
  bool resumed = false;
};

// What one download reports while it runs, on its own thread: `added` bytes
// arrived (or, with `kept`, were kept from an earlier, resumed transfer),
// `received` of this file so far, against `expected` (<= 0: unknown).
struct Received {
  std::int64_t added = 0;
  std::int64_t received = 0;
  std::int64_t expected = 0;
  bool kept = false;
  // `added` bytes were copied from the file's old copy (a patch): the disk
  // works while the network rests, and nothing else counts them.
  bool local = false;
};
using ProgressFn = std::function<void(const Received&)>;

// Runs one download to its end. A transport error leaves the temporary file
// (and its resume note) for a later resume; every failure that can never
// verify removes them. An empty folder at the temporary file's path is
// removed first; one with anything in it fails before any request.
Result<Downloaded> runDownload(const Requester& request, const DownloadJob& job, const ProgressFn& progress,
                               const SleepFn& sleep = realSleep);

// The bytes of the job's temporary file that a resume would keep (0 when
// it would fetch the file whole): a resume note of this very transfer
// (address, size, digest) and fewer bytes than the file has.
std::int64_t resumableBytes(const DownloadJob& job);

// Streams `url` into target + ".part" and replaces the target only when
// complete, with the progress events. expectedSize / downloadTotal <= 0:
// unknown. runningTotal may be null. Returns the digest of what it wrote.
Result<Downloaded> downloadWithProgress(const Session& session, const std::string& url, const std::string& target,
                                        std::int64_t expectedSize, std::int64_t downloadTotal,
                                        std::int64_t* runningTotal);

struct FileDigest {
  std::int64_t bytes = 0;
  std::string hex;  // 64 lower-case hexadecimal characters
};
// Digests files one after another with one read buffer and one digest state;
// a thread that digests many keeps one (never shared between threads). The
// caller holds it, never thread-local storage: MinGW's emulated thread-local
// storage frees an object's memory before its destructor runs at thread
// exit, and that destructor then frees whatever the memory holds by then.
class FileHasher {
 public:
  FileHasher();
  Result<FileDigest> digest(const std::string& path);
  // The open file from its current position to its end.
  Result<FileDigest> digest(fs::ReadFile& file);

 private:
  std::vector<char> buffer_;
  crypto::Sha256 sha_;
};
// One file, with a FileHasher of its own.
Result<FileDigest> sha256File(const std::string& path);

inline constexpr int kReplaceAttempts = 10;
// 200 ms: virus scanners and indexers let go of a fresh file within a few hundred milliseconds.
inline constexpr std::chrono::milliseconds kReplaceWait{200};

// The rule for every step that puts a file in place while another program
// may hold it for a moment (a virus scanner opens a file just written, an
// indexer reads it): `step` up to kReplaceAttempts times, a wait of
// kReplaceWait after each failure. Returns the last failure when none succeeds.
Status withReplaceRetries(const std::function<Status()>& step, const SleepFn& sleep = realSleep);

// Puts `source` in the place of `target` in one step (the target is never
// missing), up to 10 attempts 200 ms apart, and makes the new folder entry
// durable. The target is the launcher's to replace: a read-only mark on it
// (a client copied from a disc) is cleared.
Status atomicReplace(const std::string& source, const std::string& target, const SleepFn& sleep = realSleep);
// Replaces as atomicReplace does, without flushing the folder entry.
Status replaceOnly(const std::string& source, const std::string& target, const SleepFn& sleep = realSleep);
// Creates the folder that holds `filePath`, with every missing ancestor (0755).
Status ensureDir(const std::string& filePath);

}  // namespace tarnwick::updater
