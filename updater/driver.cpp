#include <iterator>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "updater/failure.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {
// How soon a pause ends the wait between two passes.
constexpr std::chrono::milliseconds kPauseCheck{100};
}  // namespace

double RetrySeams::uniformRandom() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

Status driveUpdate(const Session& session, Gate& selfUpdateDone, const PassFn& pass, const WaitFn& wait,
                   const RetrySeams& seams) {
  // No client update may overlap the launcher's own; no time-out, no cancel.
  selfUpdateDone.wait();
  constexpr int kRetries = static_cast<int>(std::size(kRetrySchedule));
  for (int attempt = 0;; ++attempt) {
    Status result = pass();
    if (result) return {};
    if (isPaused(result.error())) {
      log::logf("Update paused");
      return result;  // the player's choice: no retry
    }
    const Failure failure = classifyFailure(result.error(), seams.now());
    log::logf("Update attempt {} failed: {}", attempt + 1, result.error());
    // A full disk, a refused manifest, a file held open: another pass would
    // only fail the same way, later.
    if (!failure.retry) {
      log::logf("Update not retried: a failure of kind {}", kindName(failure.kind));
      return result;
    }
    if (attempt >= kRetries) return result;
    if (session.ctx.done()) return result;
    session.emit("update:status", fmt::format("Retrying {}/{}", attempt + 1, kRetries));
    if (!wait(session.ctx, retryWait(kRetrySchedule[attempt], failure, seams.random()))) return result;
  }
}

Status UpdateFromManifest(const Session& session, Gate& selfUpdateDone, const std::string& manifestPath,
                          const std::string& installDir, const PassOptions& options) {
  return driveUpdate(
      session, selfUpdateDone,
      [&]() -> Status {
        if (options.pause.done()) return fail(std::string(kPaused));
        return updateOnce(session, manifestPath, installDir, options);
      },
      [&](const Context& ctx, std::chrono::milliseconds d) {
        // A pause ends the wait early; the next pass then settles as paused at once.
        for (auto left = d; left > std::chrono::milliseconds::zero(); left -= kPauseCheck) {
          if (options.pause.done()) return true;
          if (!ctx.sleepFor(std::min(left, kPauseCheck))) return false;
        }
        return true;
      });
}

std::vector<std::string> CheckUpdates(const Session& session) { return CheckUpdates(session, realSleep); }

std::vector<std::string> CheckUpdates(const Session& session, const SleepFn& sleep) {
  std::vector<std::string> steps = {"Checking updates...", "Downloading client.bin", "Verifying files...",
                                    "Ready to start"};
  for (const auto& s : steps) {
    session.emit("update:status", s);
    sleep(std::chrono::milliseconds(600));
  }
  for (int i = 0; i <= 100; ++i) {
    session.emit("update:totalProgress", static_cast<double>(i) / 100.0);
    sleep(std::chrono::milliseconds(20));
  }
  return steps;
}

}  // namespace tarnwick::updater
