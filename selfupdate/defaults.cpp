// The real network, disk and process behind the self-update's seams. Kept
// apart from the decisions so their tests link without any of it.
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "platform/apps_entry.hpp"
#include "platform/http.hpp"
#include "selfupdate/selfupdate.hpp"
#include "updater/download.hpp"

namespace tarnwick::selfupdate {

Seams defaultSeams(const Session& session, std::chrono::milliseconds descriptionTimeout) {
  Seams s;
  s.baseURL = std::string(settings::serverBaseURL());
  s.executablePath = [] { return fs::executablePath(); };
  s.resolveLinks = [](const std::string& p) { return fs::resolveLinks(p); };
  s.fetch = [descriptionTimeout](const std::string& url, const http::RequestOptions& opts) -> Result<Answer> {
    // A client of its own: the description must not wait on the App context
    // or share the default client's lack of an overall time-out.
    Answer a;
    a.client = std::make_unique<http::Client>(http::Client::Options{.overallTimeout = descriptionTimeout});
    auto resp = a.client->get(Context::background(), url, opts);
    if (!resp) return fail(resp.error());
    a.response = std::move(*resp);
    return a;
  };
  s.download = [session](const std::string& url, const std::string& target, std::int64_t expectedSize,
                         std::int64_t downloadTotal, std::int64_t* runningTotal) -> Result<std::string> {
    auto got = updater::downloadWithProgress(session, url, target, expectedSize, downloadTotal, runningTotal);
    if (!got) return fail(got.error());
    return std::move(got->digest);
  };
  s.digest = [](const std::string& p) -> Result<std::string> {
    auto d = updater::sha256File(p);
    if (!d) return fail(d.error());
    return std::move(d->hex);
  };
  s.makeExecutable = [](const std::string& p) { return fs::makeExecutableLikeReadable(p); };
  s.rename = [](const std::string& from, const std::string& to) { return fs::rename(from, to, fs::IfReadOnly::Clear); };
  s.remove = [](const std::string& p) { return fs::remove(p, fs::IfReadOnly::Clear); };
  s.trust = updater::builtInTrust();
  s.keptFolder = paths::userDataRoot();
  // Without its own path the launcher cannot swap anyway; the check says why.
  if (auto placed = paths::placement()) s.mayReplace = placed->selfUpdate;
  s.swapped = [](const std::string& launcherPath) {
    if (auto r = appsentry::recordVersion(launcherPath); !r)
      log::logln("Self-update: the Apps entry keeps its old version:", r.error());
    else if (*r)
      log::logln("Self-update: the Apps entry's version is now that of", launcherPath);
  };
  return s;
}

void selfUpdate(const Session& session, Gate& done, const std::function<void()>& quit,
                const std::vector<std::string>& args) {
  selfUpdate(session, done, quit, args, defaultSeams(session));
}

Result<bool> trySelfUpdate(const Session& session) { return trySelfUpdate(session, defaultSeams(session)); }

void startUpdatedLauncher() {
  startUpdatedLauncher(swappedLauncherPath(), [](const process::Command& command) { return process::start(command); });
}

}  // namespace tarnwick::selfupdate
