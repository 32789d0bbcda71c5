#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/game.hpp"
#include "core/app_core.hpp"
#include "platform/shell.hpp"
#include "server/records.hpp"

namespace tarnwick {

// The launcher's one application object. Its public methods are the page's
// whole call surface (see bindings()).
class App : public AppCore {
 public:
  // `args`: the command-line arguments after the program name.
  explicit App(std::vector<std::string> args = {});

  // The shell's start-up callback: stores the App context and starts the
  // self-update task on a thread of its own.
  void startup(shell::ShellContext& ctx);

  Result<server::InfoResponse> GetServerInfo(const std::string& path);
  Result<server::NewsList> GetNews(const std::string& path);
  Status UpdateFromManifest(const std::string& manifestPath, const std::string& installDir);
  std::vector<std::string> CheckUpdates();
  game::StartResult StartGame();
  Status OpenLink(const std::string& url);
  std::string GetSiteURL();
  Result<std::string> GetInstallDir();
  Result<std::string> GetGameExecutable();

  // Every public method as the page (or the CLI) calls it: by name, with a
  // JSON array of arguments, giving the JSON result or the error.
  std::vector<shell::BoundMethod> bindings();

 private:
  std::vector<std::string> args_;
};

}  // namespace tarnwick
