#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/game.hpp"
#include "core/gate.hpp"
#include "core/session.hpp"
#include "platform/shell.hpp"
#include "server/records.hpp"

namespace tarnwick {

// The launcher's one application object. Its public methods are the page's
// whole call surface (see bindings()); it hands each subsystem only what that
// one uses.
class App {
 public:
  // `args`: the command-line arguments after the program name.
  explicit App(std::vector<std::string> args = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Stores the shell's context; set once, before the self-update task starts.
  void setContext(shell::ShellContext* ctx) { ctx_.store(ctx, std::memory_order_release); }
  // The gate the client update waits on: closed once the self-update is over.
  Gate& selfUpdateDone() { return selfUpdateDone_; }
  // Where the update pass prints its diagnostic lines (standard output by default).
  void setDiagOut(std::FILE* f) { diag_.store(f, std::memory_order_relaxed); }

  // The shell's start-up callback: stores the App context and starts the
  // self-update task on a thread of its own.
  void startup(shell::ShellContext& ctx);

  Result<server::InfoResponse> GetServerInfo(const std::string& path);
  Result<server::NewsList> GetNews(const std::string& path);
  // Fails with exactly "paused" when PauseUpdate ended it.
  Status UpdateFromManifest(const std::string& manifestPath, const std::string& installDir);
  // Ends the running update at once, keeping what it fetched for the next
  // one; nothing when no update runs.
  void PauseUpdate();
  // PauseUpdate, then waits until every update call has returned (the shell
  // gives up on its web view only after).
  void PauseUpdateAndWait();
  // Bytes per second for every download of the launcher together, 0 for none.
  std::int64_t GetDownloadLimit();
  // Kept in the data folder and applied at once, the running downloads included.
  Status SetDownloadLimit(std::int64_t bytesPerSecond);
  std::vector<std::string> CheckUpdates();
  game::StartResult StartGame();
  Status OpenLink(const std::string& url);
  std::string GetSiteURL();
  Result<std::string> GetInstallDir();
  Result<std::string> GetGameExecutable();
  // Shows the folder of launcher.log (made if missing) in the file manager.
  Status OpenLogFolder();

  // The event that tells the page whether a game started from here still runs.
  static constexpr const char* kGameRunningEvent = "game:running";
  // UpdateFromManifest's refusal while such a game runs.
  static constexpr const char* kGameRunningUpdate = "the game is running: close it before updating";

  // Every public method as the page (or the CLI) calls it: by name, with a
  // JSON array of arguments, giving the JSON result or the error.
  std::vector<shell::BoundMethod> bindings();

 private:
  // The shell's cancellation (the background context before startup), and
  // events that reach the shell once it is stored and are dropped before.
  Session session() const;
  // Reads the kept download limit into the shared limiter, once per process.
  void loadDownloadLimit();

  std::vector<std::string> args_;
  std::atomic<shell::ShellContext*> ctx_{nullptr};
  Gate selfUpdateDone_;
  std::atomic<std::FILE*> diag_{stdout};
  // The page hears whether a game started from here still runs.
  game::RunningGames games_{
      [this](bool running) { session().emit(kGameRunningEvent, running); }};
  std::once_flag limitLoaded_;
  std::mutex pauseMu_;
  std::condition_variable updatesDone_;
  // The pause of each update call that runs (the page runs one at a time).
  std::vector<std::shared_ptr<CancelSource>> pauses_;
};

}  // namespace tarnwick
