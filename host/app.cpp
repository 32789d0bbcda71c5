#include "host/app.hpp"

#include <thread>

#include "core/download_limit.hpp"
#include "core/paths.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/thread.hpp"
#include "selfupdate/selfupdate.hpp"
#include "server/server.hpp"
#include "updater/updater.hpp"

namespace tarnwick {

App::App(std::vector<std::string> args) : args_(std::move(args)) {}

Session App::session() const {
  auto* c = ctx_.load(std::memory_order_acquire);
  return Session{c ? c->context() : Context::background(), [this](std::string_view event, nlohmann::json value) {
                   if (auto* now = ctx_.load(std::memory_order_acquire)) now->emit(event, std::move(value));
                 }};
}

void App::loadDownloadLimit() {
  std::call_once(limitLoaded_,
                 [] { updater::sharedLimiter().setLimit(downloadlimit::read(downloadlimit::filePath())); });
}

void App::startup(shell::ShellContext& ctx) {
  setContext(&ctx);
  loadDownloadLimit();  // before the self-update's download
  std::thread([this, &ctx] {
    selfupdate::selfUpdate(session(), selfUpdateDone_, [&ctx] { ctx.quit(); }, args_);
  }).detach();
}

Result<server::InfoResponse> App::GetServerInfo(const std::string& path) {
  return server::GetServerInfo(session().ctx, path);
}
Result<server::NewsList> App::GetNews(const std::string& path) { return server::GetNews(session().ctx, path); }
Status App::UpdateFromManifest(const std::string& manifestPath, const std::string& installDir) {
  // Never over the files of a game started from here that still runs.
  if (games_.busy()) return fail(kGameRunningUpdate);
  updater::PassOptions options;
  options.diag = diag_.load(std::memory_order_relaxed);
  // Several transfers at loopback or LAN speed keep every core busy (TLS,
  // digests, page cache); measured on four cores, the page's worst
  // half-second at the start of a download rose from 34 to 60 frames a second
  // once the transfers gave way (bench/launcher, docs/figures.md, "Launcher window").
  options.onTransferThread = thread::yieldToInteractive;
  loadDownloadLimit();
  auto pause = std::make_shared<CancelSource>();
  options.pause = pause->context();
  {
    std::lock_guard lock(pauseMu_);
    pauses_.push_back(pause);
  }
  Status done = updater::UpdateFromManifest(session(), selfUpdateDone_, manifestPath, installDir, options);
  {
    std::lock_guard lock(pauseMu_);
    std::erase(pauses_, pause);
  }
  updatesDone_.notify_all();
  return done;
}
void App::PauseUpdate() {
  std::lock_guard lock(pauseMu_);
  for (auto& p : pauses_) p->cancel();
}
void App::PauseUpdateAndWait() {
  std::unique_lock lock(pauseMu_);
  for (auto& p : pauses_) p->cancel();
  updatesDone_.wait(lock, [this] { return pauses_.empty(); });
}
std::int64_t App::GetDownloadLimit() {
  loadDownloadLimit();
  return updater::sharedLimiter().limit();
}
Status App::SetDownloadLimit(std::int64_t bytesPerSecond) {
  loadDownloadLimit();  // a later first load must not undo this
  // Kept first: a limit the next start would not find is not the player's limit.
  if (auto kept = downloadlimit::write(downloadlimit::filePath(), bytesPerSecond); !kept) return kept;
  updater::sharedLimiter().setLimit(bytesPerSecond);
  return {};
}
std::vector<std::string> App::CheckUpdates() { return updater::CheckUpdates(session()); }
game::StartResult App::StartGame() { return game::StartGameOnce(games_); }
Status App::OpenLink(const std::string& url) {
  game::Opener open;
  if (auto* c = ctx_.load(std::memory_order_acquire)) open = [c](const std::string& u) { c->openURL(u); };
  return game::OpenLink(open, url);
}
std::string App::GetSiteURL() { return game::GetSiteURL(); }
Result<std::string> App::GetInstallDir() { return paths::GetInstallDir(); }
Result<std::string> App::GetGameExecutable() { return paths::GetGameExecutable(); }
Status App::OpenLogFolder() {
  const std::string dir = path::dir(paths::logFilePath());
  // A launcher whose log could not be opened still shows where it belongs.
  if (auto made = fs::mkdirAll(dir, 0755); !made) return made;
  return desktop::openFolder(dir);
}

namespace {
using shell::BoundMethod;
using shell::ParamType;
using nlohmann::json;

Result<json> fromStatus(const Status& s) {
  if (!s) return fail(s.error());
  return json(nullptr);
}
template <class T, class F>
Result<json> encode(const Result<T>& r, F&& toJson) {
  if (!r) return fail(r.error());
  return toJson(*r);
}
}  // namespace

std::vector<BoundMethod> App::bindings() {
  const auto S = ParamType::String;
  const auto N = ParamType::Number;
  auto str = [](const json& args, std::size_t i) { return args.at(i).get<std::string>(); };
  return {
      {"GetServerInfo", {S},
       [this, str](const json& a) {
         return encode(GetServerInfo(str(a, 0)), [](const auto& v) { return server::toJson(v); });
       }},
      {"GetNews", {S},
       [this, str](const json& a) {
         return encode(GetNews(str(a, 0)), [](const auto& v) { return server::toJson(v); });
       }},
      {"UpdateFromManifest", {S, S},
       [this, str](const json& a) { return fromStatus(UpdateFromManifest(str(a, 0), str(a, 1))); }},
      {"PauseUpdate", {},
       [this](const json&) -> Result<json> {
         PauseUpdate();
         return json(nullptr);
       }},
      {"GetDownloadLimit", {}, [this](const json&) -> Result<json> { return json(GetDownloadLimit()); }},
      {"SetDownloadLimit", {N},
       [this](const json& a) -> Result<json> {
         // A whole number of bytes; the shell has checked it is a number.
         const double v = a.at(0).get<double>();
         if (!(v >= 0 && v <= static_cast<double>(downloadlimit::kMax)) ||
             v != static_cast<double>(static_cast<std::int64_t>(v)))
           return failf("download limit out of range: {}", a.at(0).dump());
         return fromStatus(SetDownloadLimit(static_cast<std::int64_t>(v)));
       }},
      {"CheckUpdates", {}, [this](const json&) -> Result<json> { return json(CheckUpdates()); }},
      {"StartGame", {},
       [this](const json&) -> Result<json> {
         auto r = StartGame();
         if (!r.status) return fail(r.status.error());  // the text beside an error never reaches the page
         return json(r.text);
       }},
      {"OpenLink", {S}, [this, str](const json& a) { return fromStatus(OpenLink(str(a, 0))); }},
      {"GetSiteURL", {}, [this](const json&) -> Result<json> { return json(GetSiteURL()); }},
      {"GetInstallDir", {},
       [this](const json&) { return encode(GetInstallDir(), [](const auto& v) { return json(v); }); }},
      {"GetGameExecutable", {},
       [this](const json&) { return encode(GetGameExecutable(), [](const auto& v) { return json(v); }); }},
      {"OpenLogFolder", {}, [this](const json&) { return fromStatus(OpenLogFolder()); }},
  };
}

}  // namespace tarnwick
