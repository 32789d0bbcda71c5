#include "host/launcher.hpp"

#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "host/webview_wait.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/instance.hpp"
#include "platform/path.hpp"
#include "platform/url.hpp"
#include "platform/webassets.hpp"
#include "selfupdate/selfupdate.hpp"
#include "updater/updater.hpp"

namespace tarnwick {

namespace {

// The extra CA fixed at build time, handed to the HTTP client before the first request.
void trustExtraCa() {
  const std::string_view pem = settings::extraCaPem();
  if (pem.empty()) return;
  // A broken build-time certificate must not pass silently: every request would
  // then fail with a TLS error that hides the cause.
  // For the game server only: any other address (the WebView2 runtime's
  // download) is checked against the system's store alone.
  const auto host = url::hostOf(settings::serverBaseURL());
  if (auto trusted = http::setExtraCaPem(pem, host); !trusted) log::logf("Extra CA not trusted: {}", trusted.error());
}

}  // namespace

shell::Options launcherOptions(App& app, std::span<const shell::AssetFile> assets) {
  shell::Options o;
  o.title = "Vellari Tarnwick Launcher";
  o.width = 1200;
  o.height = 800;
  o.frameless = true;
  o.resizable = true;
  o.background[0] = o.background[1] = o.background[2] = o.background[3] = 0;
  o.disableGpu = true;
  o.assets = assets;
  o.startup = [&app](shell::ShellContext& ctx) { app.startup(ctx); };
  o.bindings = app.bindings();
  o.coalescedEvents.assign(std::begin(updater::kProgressEvents), std::end(updater::kProgressEvents));
  o.log = [](std::string_view record) { log::record(record); };
  o.finishWork = [&app] { app.PauseUpdateAndWait(); };
  return o;
}

int runLauncher(int argc, char** argv, const std::function<void(shell::Options&)>& adjust) {
  // A launcher of this folder already runs: it comes to the front instead,
  // and this one ends before any window or wait of its own.
  auto exe = fs::executablePath();
  const std::string folder = exe ? path::dir(*exe) : std::string(".");
  auto claim = instance::claim(instance::keyFor(folder), folder, instance::Request::Present,
                               {.present = shell::present, .close = shell::requestClose});
  log::initLogging();
  if (claim && !*claim) {
    log::logln("Another launcher of this folder runs; it was brought to the front");
    return 0;
  }
  if (!claim) log::logln("Single-launcher check failed, starting anyway:", claim.error());
  log::logln("=== Vellari Tarnwick Launcher Starting ===");
  auto cwd = fs::workingDirectory();
  log::logln("Working directory:", cwd ? *cwd : std::string("unknown"));
  log::logf("Server configuration (hardcoded): IPConnect={}, ClientPath={}", settings::serverBaseURL(),
            settings::clientName());

  selfupdate::cleanupOldLauncher();
  launcher::waitForPreviousWebView();

  std::vector<std::string> args = fs::arguments(argc, argv);
  // Never destroyed: page calls, the self-update task and game watchers may
  // still use it after the run, until the process ends.
  App* app = new App(std::move(args));
  shell::Options options = launcherOptions(*app, webassets::files());
  if (adjust) adjust(options);

  trustExtraCa();
  if (auto ran = shell::run(options); !ran) {
    log::logln("FATAL ERROR:", ran.error());
    fs::writeStderr("Error: " + ran.error().text + "\n");
    // A player who started the launcher from its icon sees no standard error.
    shell::showFatalError(options.title,
                          fmt::format("{}:\n{}\n\nDetails are in its log:\n{}",
                                      shell::stoppedMidSession(ran.error()) ? "The launcher stopped working"
                                                                            : "The launcher cannot start",
                                      ran.error().text, paths::logFilePath()));
  }

  // A swap cut off between its two renames would leave no launcher to start
  // next time: wait for one under way (never for a download) and let no other begin.
  selfupdate::waitForSwapToFinish();
  log::logln("=== Launcher Closed ===");
  // The successor must find the place free.
  if (claim) claim->reset();
  selfupdate::startUpdatedLauncher();
  return 0;
}

}  // namespace tarnwick
