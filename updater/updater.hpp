#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/gate.hpp"
#include "core/session.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "updater/download.hpp"
#include "updater/kept.hpp"
#include "updater/transfer.hpp"

namespace tarnwick::updater {

// Where a file's chunk index is vouched for: the index's own size and
// SHA-256. The index lives at /client/chunks/<the file's sha256>.chunks
// (updater/patch.hpp); a launcher without patching ignores the field.
struct ChunkIndexRef {
  std::int64_t Size = 0;
  std::string SHA256;
  bool empty() const { return Size == 0 && SHA256.empty(); }
  static constexpr auto fields() {
    return std::tuple{jsonio::field("size", &ChunkIndexRef::Size), jsonio::field("sha256", &ChunkIndexRef::SHA256)};
  }
};

// One file of the client as the manifest lists it.
struct FileEntry {
  std::string Path;  // relative, "/" or "\" as separator
  std::int64_t Size = 0;
  std::string SHA256;  // hex, either letter case
  std::string URL;     // empty: built from Path
  ChunkIndexRef Chunks;  // empty: no index, the file is fetched whole
  static constexpr auto fields() {
    return std::tuple{jsonio::field("path", &FileEntry::Path), jsonio::field("size", &FileEntry::Size),
                      jsonio::field("sha256", &FileEntry::SHA256),
                      jsonio::field("url", &FileEntry::URL, jsonio::OmitEmpty),
                      jsonio::field("chunks", &FileEntry::Chunks, jsonio::OmitEmpty)};
  }
};

// The most entries a manifest may list, far above any real client (about
// 4,000 files): a reading past it fails. With the body's own limit
// (http::limits().maxManifestBody, 256 MiB) it bounds what a manifest can make
// a pass hold, whatever the server sends: under 1 GiB (measured with
// tarnwick-cli up to the first download: 0.43 GiB for 1,000,000 short entries,
// 0.72 GiB for a 250 MB manifest of 850,000 entries with 200-character paths;
// a real manifest of 100,000 entries takes about 30 MiB).
inline constexpr std::size_t kMaxManifestEntries = 1'000'000;

// The most mirrors a manifest may name: each is tried in turn for a file, so
// a long list only makes a failing file slower.
inline constexpr std::size_t kMaxMirrors = 16;

struct Manifest {
  std::string App;
  std::string Version;
  // Informational only: downloads never go to it (the files root is the
  // server's own, or a mirror's, or an entry's url).
  std::string BaseURL;
  // Files roots ("https://cdn.example.com/game/files/") tried in this order
  // for every entry without a url of its own, before the server's own root.
  // A signed manifest signs them with the rest.
  std::vector<std::string> Mirrors;
  std::vector<FileEntry> Files;
  static constexpr auto fields() {
    return std::tuple{jsonio::field("app", &Manifest::App), jsonio::field("version", &Manifest::Version),
                      jsonio::field("base_url", &Manifest::BaseURL),
                      jsonio::field("mirrors", &Manifest::Mirrors, jsonio::atMost(kMaxMirrors), jsonio::OmitEmpty),
                      jsonio::field("files", &Manifest::Files, jsonio::atMost(kMaxManifestEntries))};
  }
};

// Reads the first JSON value of a manifest body; what follows it is not looked at.
Result<Manifest> readManifest(std::string_view body);

// GETs the manifest at the server base URL + `manifestPath` and reads its
// first value, refusing an answer other than 200. Each entry's path is checked
// as soon as the entry is read: the first unsafe one fails the reading at once
// with "unsafe manifest path: PATH", nothing after it is read.
Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath);
// The same, and a signed manifest counts as accepted (the record of accepted
// publish times moves on) only once `accept` has passed it too. `onEntry`
// (may be null) sees each entry as soon as it is read and its path checked,
// in manifest order, before the rest has arrived: whatever it starts must
// wait for the whole manifest (and `accept`) before it counts.
Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath,
                               const std::function<Status(const Manifest&)>& accept,
                               const std::function<void(const FileEntry&)>& onEntry = {});

// The last accepted manifest, kept in the data folder (kKeptManifestName,
// with ".sig" and ".json" beside it) with the validators it came with, so
// the next fetch asks with If-None-Match / If-Modified-Since and a 304 costs a
// few hundred bytes instead of the whole manifest. On a 304 the kept copy is
// read and checked as a fetched one is (signature, paths, the caller's
// accept); one that does not read whole or does not verify is dropped and
// the manifest fetched whole. Manifests above kMaxKeptManifest are not kept.
inline constexpr std::string_view kKeptManifestName = "manifest.kept";
inline constexpr std::size_t kMaxKeptManifest = 64u << 20;
using KeptManifest = KeptCopy;
std::optional<KeptManifest> readKeptManifest(const std::string& address);
void dropKeptManifest();
// For tests and the CLI: the folder of the kept copy (nullopt: the data folder).
void overrideKeptManifestFolder(std::optional<std::string> folder);

// True when the manifest path may be used below the install folder. Windows
// rules on every OS: both separators split elements; drives, rooted and
// network paths, "..", ":", device names, control characters, < > | ? * ",
// and a name ending in a dot or a blank are refused.
bool isSafeRelativePath(std::string_view manifestPath);
// True when the path's last element begins with ".".
bool skippable(std::string_view manifestPath);
// The download address of an entry without a url of its own; the path is
// percent-encoded (all but unreserved characters and "/").
std::string buildFileURL(std::string_view base, std::string_view relativePath, std::string_view defaultRoot);
// The install folder joined with a manifest path, both separators becoming the OS one.
std::string localPath(std::string_view installDir, std::string_view manifestPath);
// localPath for many manifest paths and one install folder: the folder is
// cleaned once (a pass joins every entry of its manifest to it).
class LocalPaths {
 public:
  explicit LocalPaths(std::string_view installDir);
  std::string operator()(std::string_view manifestPath) const;

 private:
  std::string installDir_;
  std::string prefix_;  // the cleaned folder and a separator; empty for "."
};

// What the scan learnt about one file on disk: its length, when it could be
// examined, and its digest, when the length matched and it could be read.
struct Probe {
  std::optional<std::int64_t> length;
  std::optional<std::string> digest;
};
// True when the entry must be downloaded.
bool differs(const FileEntry& entry, const Probe& probe);

// Examines the files (lengths first, digests only where the length matches),
// spreading the digests over all cores when that pays off. Results in the
// order of `files`; each item is a local path and the length it should have.
struct ProbeRequest {
  std::string localPath;
  std::int64_t size = 0;
};
std::vector<Probe> probeFiles(std::vector<ProbeRequest> files);

// probeFiles for files that come one by one: each is examined on threads of
// the prober's own as soon as it is added, while the caller goes on (the
// pass reads the rest of its manifest meanwhile). Threads start only once
// enough files or bytes are queued to pay for them; files from 1 MiB up are
// taken largest first among those waiting, the others in the order added
// (a sleeping thread is woken for the larger ones only: the others wait for
// a thread that is awake anyway, or for finish).
class Prober {
 public:
  // `stopped` (may be null; called from any of the prober's threads) ends
  // the examination early: no file is begun once it says true (a pause or a
  // quit must not wait for every digest of a large client).
  explicit Prober(std::function<bool()> stopped = {});
  // Stops without waiting for files not yet begun.
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Queues one file (from one thread at a time, never after finish);
  // returns the index of its result.
  std::size_t add(ProbeRequest file);
  // Queues the files (moved from), their results at consecutive indexes from
  // the one returned: one lock for many files.
  std::size_t add(std::span<ProbeRequest> files);
  // Waits for every file queued, the caller's thread working on them too;
  // false when `stopped` ended the examination first (then some files have
  // no result).
  bool finish();
  // After finish: what was found of the file added at `i`, moved out.
  Probe take(std::size_t i);
  // A file as it was added (on the adding thread, or after finish).
  const ProbeRequest& file(std::size_t i) const;
  // The files added so far, and those of them examined (opened or found
  // missing) so far.
  std::size_t size() const;
  std::size_t examined() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Transfers of one pass at once. 6: with a client of mostly small files, a
// 40 ms round trip leaves one transfer idle most of its time; six keep a
// 200 Mbit/s line full (bench/updater/run.sh latency), as many as browsers
// open per host, few enough not to crowd a server's per-client limits.
inline constexpr std::size_t kTransfers = 6;

struct PassOptions {
  // The wait between replace attempts.
  SleepFn replaceSleep = realSleep;
  // Transfers at once (at least 1).
  std::size_t transfers = kTransfers;
  // The free bytes of the file system holding an existing folder; null: not checked.
  std::function<Result<std::int64_t>(const std::string& dir)> freeSpace = fs::freeSpace;
  // Where the pass prints its diagnostic lines; null: nowhere.
  std::FILE* diag = stdout;
  // Run first on each transfer thread; null: nothing. The launcher lowers
  // the threads' priority there so that its window keeps its frames while the
  // transfers fill every core; a command-line run has no window to keep.
  std::function<void()> onTransferThread;
  // Every transfer of the pass draws from it (with the self-update's
  // download, when it is the shared one); null: no limit.
  RateLimiter* limiter = &sharedLimiter();
  // The clock of the update:transfer event's rate and time left.
  Clock clock = steadyNow;
  // Ends when the player pauses: the pass stops at once, keeps what its
  // transfers fetched for a resume, and fails with kPaused.
  Context pause = Context::background();
};

// The one error text of a pass or a retry run that the player paused: the
// page tells it apart from a failure (no error look, a resume instead).
inline constexpr std::string_view kPaused = "paused";
inline bool isPaused(const Error& e) { return e.text == kPaused; }

// One update pass: the install folder matches the manifest when it succeeds.
Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir);
Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir,
                  const PassOptions& options);

// The retry schedule: the waits after a failed pass.
inline constexpr std::chrono::seconds kRetrySchedule[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                          std::chrono::seconds(10)};

// Waits for `selfUpdateDone`, then runs `pass` until it succeeds, fails in
// a way no retry can mend (updater/failure.hpp), or the schedule is spent.
// `wait` sleeps unless the context ends first (true when the full time passed).
using PassFn = std::function<Status()>;
using WaitFn = std::function<bool(const Context&, std::chrono::milliseconds)>;
// What the driver reads besides the pass: the wall clock (a Retry-After given
// as a date) and a number in [0, 1) per wait (its jitter).
struct RetrySeams {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<double()> random = uniformRandom;
  static double uniformRandom();
};
Status driveUpdate(const Session& session, Gate& selfUpdateDone, const PassFn& pass, const WaitFn& wait,
                   const RetrySeams& seams = {});

// Waits for `selfUpdateDone`, then runs passes on the retry schedule.
Status UpdateFromManifest(const Session& session, Gate& selfUpdateDone, const std::string& manifestPath,
                          const std::string& installDir, const PassOptions& options = {});

// A simulated sequence of statuses and progress values; never fails.
std::vector<std::string> CheckUpdates(const Session& session);
std::vector<std::string> CheckUpdates(const Session& session, const SleepFn& sleep);

// The events whose value only says where a download stands: a newer one may
// replace an older one that has not reached the page yet.
inline constexpr std::string_view kProgressEvents[] = {"update:fileProgress", "update:totalProgress",
                                                       "update:transfer", "update:fetching"};

}  // namespace tarnwick::updater
