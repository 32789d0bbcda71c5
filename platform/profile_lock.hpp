#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"

// Where the web view keeps its profile, and the lock file that tells whether a
// web view still runs on that profile.
namespace tarnwick::profile {

// The folder that holds the profiles. APPDATA wins whenever it exists (even
// empty, which makes the profile relative to the working folder); elsewhere
// than Windows the per-user config folder stands in for it.
std::string profilesRootFrom(const std::optional<std::string>& appData,
                             const std::optional<std::string>& xdgConfigHome, const std::string& home);
std::string profilesRoot();

// The profile of the executable at `exePath`: its file name (with extension,
// without folder) inside `root`.
std::string profileDirFor(const std::string& root, const std::string& exePath);
// The launcher's profile. Windows: the product's own folder in the local
// data folder, beside the log (LOCALAPPDATA, else the home's AppData\Local):
// never roaming, and kept when the executable is renamed; a profile an
// earlier launcher left under APPDATA stays where it is, unused. Elsewhere
// the executable's profile under profilesRoot().
std::string windowsProfileDirFrom(const std::optional<std::string>& localAppData, const std::string& home);
std::string profileDir();

// The file a running web view holds inside its profile.
std::string lockFilePath(const std::string& profileDir);
// The folder the web view keeps its data in (the lock file's folder).
std::string webViewDataDir(const std::string& profileDir);

enum class LockState {
  NotFound,  // no file (or a folder on its path is missing): nobody holds it
  Free,      // the file opens and nobody holds it
  Held,      // a web view holds it (or it cannot be opened for another reason)
};

// One attempt: opens the file for reading and writing without creating it,
// and lets go of it again at once.
LockState probeLock(const std::string& path);

// Holds the lock file (creating it and its folders) while the object lives.
// Not inherited by child processes, so a started game never keeps it.
class LockHolder {
 public:
  static Result<LockHolder> acquire(const std::string& path);
  LockHolder(LockHolder&& o) noexcept;
  LockHolder& operator=(LockHolder&& o) noexcept;
  ~LockHolder();

 private:
  explicit LockHolder(long h) : handle_(h) {}
  long handle_ = -1;
};

}  // namespace tarnwick::profile
