#include "platform/profile_lock.hpp"

#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::profile {

std::string profilesRootFrom(const std::optional<std::string>& appData,
                             const std::optional<std::string>& xdgConfigHome, const std::string& home) {
  if (appData) return *appData;
#ifdef _WIN32
  (void)xdgConfigHome;
  (void)home;
  return "";
#else
  // An empty XDG_CONFIG_HOME counts as unset, as the XDG rules say.
  if (xdgConfigHome && !xdgConfigHome->empty()) return *xdgConfigHome;
  return path::join({home, ".config"});
#endif
}

std::string profilesRoot() {
  return profilesRootFrom(fs::getEnv("APPDATA"), fs::getEnv("XDG_CONFIG_HOME"), fs::homeDir());
}

std::string profileDirFor(const std::string& root, const std::string& exePath) {
  return path::join({root, path::base(exePath)});
}

std::string webViewDataDir(const std::string& profileDir) { return path::join({profileDir, "EBWebView"}); }

std::string lockFilePath(const std::string& profileDir) {
  return path::join({webViewDataDir(profileDir), "lockfile"});
}

}  // namespace tarnwick::profile
