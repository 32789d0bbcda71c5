#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gate.hpp"
#include "core/session.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "selfupdate/launcher_info.hpp"
#include "updater/download.hpp"
#include "updater/signed.hpp"

namespace tarnwick::selfupdate {

// The flag the launcher gives its swapped-in successor.
inline constexpr std::string_view kSelfUpdatedFlag = "--self-updated";
inline constexpr std::string_view kDescriptionPath = "/client/launcher.php";
// The last accepted description, kept in the data folder (with ".sig" and
// ".json" beside it, updater/kept.hpp) so that an unchanged one costs a 304.
inline constexpr std::string_view kKeptDescriptionName = "launcher-description.kept";

// The description request's answer, its body not yet read. The client is
// kept with the response, which must not outlive it.
struct Answer {
  std::unique_ptr<http::Client> client;
  std::unique_ptr<http::Response> response;
};

// Everything the check and swap touches outside its own decisions. The
// defaults (defaultSeams) are the real network, disk and executable; tests
// replace any piece.
struct Seams {
  std::string baseURL;
  std::function<Result<std::string>()> executablePath;
  std::function<Result<std::string>(const std::string& p)> resolveLinks;
  // GET of the description (conditional when `opts` say so) with its own 10 s
  // client, not bound to the App context.
  std::function<Result<Answer>(const std::string& url, const http::RequestOptions& opts)> fetch;
  // Where the last accepted description is kept (nullopt: it is not kept and
  // every check fetches it whole).
  std::optional<std::string> keptFolder;
  // Downloads to the target; returns the digest of the bytes it wrote.
  std::function<Result<std::string>(const std::string& url, const std::string& target, std::int64_t expectedSize,
                                    std::int64_t downloadTotal, std::int64_t* runningTotal)>
      download;
  // The SHA-256 hex digest of a file.
  std::function<Result<std::string>(const std::string& p)> digest;
  // Lets the downloaded file run: execute bits where its read bits are.
  std::function<Status(const std::string& p)> makeExecutable;
  // Renames and removals of the launcher's own files: a read-only mark (a
  // launcher copied from a disc) does not stop them.
  std::function<Status(const std::string& from, const std::string& to)> rename;
  std::function<Status(const std::string& p)> remove;
  // The wait between two attempts of a swap's rename (updater::withReplaceRetries).
  updater::SleepFn sleep = updater::realSleep;
  // What the description's signature is checked against (no keys: not checked).
  updater::Trust trust;
  // False for a launcher the system's package manager installed: it checks
  // and tells, but never replaces itself (the package manager would not know).
  bool mayReplace = true;
  // After a swap: brings what the system records of the installed launcher
  // (the Windows Apps entry's version) up to the new executable's. Failures
  // are the callee's to log; the swap stands either way.
  std::function<void(const std::string& launcherPath)> swapped;
};
// The status the page shows as "a newer launcher is published" when the
// launcher may not replace itself.
inline constexpr std::string_view kNewerLauncherStatus = "Launcher update available";
// The description request's overall time-out: connecting, redirects and body.
inline constexpr std::chrono::milliseconds kDescriptionTimeout{10'000};
Seams defaultSeams(const Session& session, std::chrono::milliseconds descriptionTimeout = kDescriptionTimeout);

// The self-update task: checks, swaps when the server publishes another
// launcher and then asks `quit` to end the window's run, and closes `done` on
// every way out. `args` are the command-line arguments after the program name.
void selfUpdate(const Session& session, Gate& done, const std::function<void()>& quit,
                const std::vector<std::string>& args);
void selfUpdate(const Session& session, Gate& done, const std::function<void()>& quit,
                const std::vector<std::string>& args, const Seams& seams);

// The check and swap; true when the executable was swapped.
Result<bool> trySelfUpdate(const Session& session);
Result<bool> trySelfUpdate(const Session& session, const Seams& seams);

// Where the new launcher comes from: `url` itself when it begins with "http"
// (case-sensitive), otherwise `url` as a path below the base URL; blanks,
// control bytes and non-ASCII bytes percent-encoded, the rest as given.
std::string downloadAddress(std::string_view baseURL, std::string_view url);

// The path a swap put the new launcher at; empty when no swap happened.
std::string swappedLauncherPath();

// Shutdown, right after the shell's run returns: waits for a swap under way to
// finish and keeps a later one from starting, so the process never ends
// between the two renames and the launcher path always holds an executable.
void waitForSwapToFinish();

using StartFn = std::function<Result<std::unique_ptr<process::Child>>(const process::Command&)>;

// Shutdown: starts the swapped-in launcher with "--self-updated", if any.
void startUpdatedLauncher();
void startUpdatedLauncher(const std::string& swappedPath, const StartFn& start);

struct CleanupSeams {
  std::function<Result<std::string>()> executablePath;
  std::function<Result<fs::FileInfo>(const std::string& p)> stat;
  std::function<Status(const std::string& p)> remove;
  std::function<void(std::chrono::milliseconds)> sleep;
};
CleanupSeams defaultCleanupSeams();

// Start-up: removes ".old" and ".new" leftovers of an earlier self-update.
void cleanupOldLauncher();
void cleanupOldLauncher(const CleanupSeams& seams);

// Tests: forget a swap and a shutdown so the next test starts afresh.
void resetForTesting();

}  // namespace tarnwick::selfupdate
