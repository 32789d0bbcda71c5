#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

Status driveUpdate(AppCore& app, const PassFn& pass, const WaitFn& wait) {
  // No client update may overlap the launcher's own; no time-out, no cancel.
  app.selfUpdateDone().wait();
  constexpr int kRetries = static_cast<int>(std::size(kRetrySchedule));
  for (int attempt = 0;; ++attempt) {
    Status result = pass();
    if (result) return {};
    log::logf("Update attempt {} failed: {}", attempt + 1, result.error());
    if (attempt >= kRetries) return result;
    Context ctx = app.safeCtx();
    if (ctx.done()) return result;
    app.emit("update:status", fmt::format("Retrying {}/{}", attempt + 1, kRetries));
    if (!wait(ctx, kRetrySchedule[attempt])) return result;
  }
}

Status UpdateFromManifest(AppCore& app, const std::string& manifestPath, const std::string& installDir) {
  return driveUpdate(
      app, [&] { return updateOnce(app, manifestPath, installDir); },
      [](const Context& ctx, std::chrono::milliseconds d) { return ctx.sleepFor(d); });
}

std::vector<std::string> CheckUpdates(AppCore& app) { return CheckUpdates(app, realSleep); }

std::vector<std::string> CheckUpdates(AppCore& app, const SleepFn& sleep) {
  std::vector<std::string> steps = {"Checking updates...", "Downloading client.bin", "Verifying files...",
                                    "Ready to start"};
  for (const auto& s : steps) {
    app.emit("update:status", s);
    sleep(std::chrono::milliseconds(600));
  }
  for (int i = 0; i <= 100; ++i) {
    app.emit("update:totalProgress", static_cast<double>(i) / 100.0);
    sleep(std::chrono::milliseconds(20));
  }
  return steps;
}

}  // namespace tarnwick::updater
