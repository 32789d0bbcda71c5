/*
 * Starts the swapped-in launcher and clears the leftovers of a swap. The start runs the new file
 * with the self-updated flag in its own folder and only logs the outcome. The clean-up removes
 * "<exe>.old" and "<exe>.new" beside the running executable, retrying while a file is held. Both
 * reach process and disk through seams, and the no-argument overloads plug in the real ones.
 */
#include <string>
#include <thread>

#include "core/log.hpp"
#include "platform/path.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tarnwick::selfupdate {

namespace {
// Right after a swap the old launcher may still be ending and holding its
// file; 20 × 250 ms gives it up to 5 s.
constexpr int kRemoveAttempts = 20;
constexpr std::chrono::milliseconds kRemovePause{250};
}  // namespace

void startUpdatedLauncher(const std::string& swappedPath, const StartFn& start) {
  // An empty path means no swap was published, so nothing starts and nothing is logged.
  if (swappedPath.empty()) return;
  process::Command command{
      .program = swappedPath,
      .args = {std::string(kSelfUpdatedFlag)},
      .workingDir = path::dir(swappedPath),
  };
  auto child = start(command);
  if (!child) {
    log::logln("Self-update: could not start the new launcher:", child.error());
    return;
  }
  log::logln("Self-update: started the new launcher, pid", (*child)->pid());
}

void cleanupOldLauncher(const CleanupSeams& io) {
  auto exe = io.executablePath();
  if (!exe) return;
  for (const char* suffix : {".old", ".new"}) {
    const std::string leftover = *exe + suffix;
    // Any stat failure counts as the leftover being absent, and the file is skipped without a log
    // line.
    if (!io.stat(leftover)) continue;
    Error last;
    bool removed = false;
    for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
      auto st = io.remove(leftover);
      // Not-found counts as success because the file went away between the stat and the removal.
      if (st || st.error().isNotFound()) {
        removed = true;
        break;
      }
      last = st.error();
      // The pause follows every failure, including the twentieth, so a file that stays held costs
      // the full 20 × 250 ms before it is given up.
      io.sleep(kRemovePause);
    }
    if (removed) {
      log::logln("Self-update: removed", leftover);
    } else {
      // Only the error from the final attempt is logged.
      log::logln("Self-update: could not remove", leftover, last);
    }
  }
}

CleanupSeams defaultCleanupSeams() {
  return CleanupSeams{
      .executablePath = [] { return fs::executablePath(); },
      .stat = [](const std::string& p) { return fs::stat(p); },
      // The ".old" keeps the read-only mark of a launcher copied from a disc.
      .remove = [](const std::string& p) { return fs::remove(p, fs::IfReadOnly::Clear); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

void cleanupOldLauncher() { cleanupOldLauncher(defaultCleanupSeams()); }

}  // namespace tarnwick::selfupdate
