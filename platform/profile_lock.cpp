/*
 * Derives the profile folder, the web view's data folder and its lock file path from environment
 * values, the home folder and the executable path. The work is only path::join and path::base, so
 * nothing here touches the disk. The *From variants take every input as an argument, and the plain
 * ones read the environment and call them.
 */
#include "platform/profile_lock.hpp"

#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::profile {

std::string profilesRootFrom(const std::optional<std::string>& appData,
                             const std::optional<std::string>& xdgConfigHome, const std::string& home) {
  // APPDATA is checked before the platform branch, so it wins on Linux too, and an empty value
  // gives "" and thus a relative profile.
  if (appData) return *appData;
#ifdef _WIN32
  (void)xdgConfigHome;
  (void)home;
  return "";
#else
  // An empty XDG_CONFIG_HOME counts as unset, as the XDG rules say.
  if (xdgConfigHome && !xdgConfigHome->empty()) return *xdgConfigHome;
  // join skips an empty home, giving ".config".
  return path::join({home, ".config"});
#endif
}

std::string profilesRoot() {
  return profilesRootFrom(fs::getEnv("APPDATA"), fs::getEnv("XDG_CONFIG_HOME"), fs::homeDir());
}

std::string profileDirFor(const std::string& root, const std::string& exePath) {
  return path::join({root, path::base(exePath)});
}

std::string windowsProfileDirFrom(const std::optional<std::string>& localAppData, const std::string& home) {
  const std::string root = localAppData ? *localAppData : path::join({home, "AppData", "Local"});
  return path::join({root, "VellariTarnwickLauncher", "WebView2"});
}

std::string profileDir() {
#ifdef _WIN32
  return windowsProfileDirFrom(fs::getEnv("LOCALAPPDATA"), fs::homeDir());
#else
  auto exe = fs::executablePath();
  // If the executable path is unknown, a fixed name keeps the profile folder named.
  return profileDirFor(profilesRoot(), exe ? *exe : std::string("tarnwick-launcher"));
#endif
}

std::string webViewDataDir(const std::string& profileDir) { return path::join({profileDir, "EBWebView"}); }

std::string lockFilePath(const std::string& profileDir) {
  // For profile "/p/x" this gives "/p/x/EBWebView/lockfile".
  return path::join({webViewDataDir(profileDir), "lockfile"});
}

}  // namespace tarnwick::profile
