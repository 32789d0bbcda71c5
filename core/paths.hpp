#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace tarnwick::paths {

inline constexpr const char* kDataFolderName = "VellariTarnwickLauncher";

// The per-user data folder. Never fails, creates nothing.
std::string userDataRoot();
std::string logFilePath();

// Pure forms of the rules, for tests: the environment is passed in.
// `localAppData` absent means the variable is not set.
std::string userDataRootFrom(const std::optional<std::string>& localAppData,
                             const std::optional<std::string>& xdgDataHome, const std::string& home);

// The install folder for a launcher at `exePath`: its folder joined with "client".
std::string installDirFor(const std::string& exePath);

// How this copy of the launcher came onto the machine. A system package (the
// .deb) puts a marker file beside the executable; everything else (the zip,
// the Windows installer) is its own folder, which the player can write.
enum class Packaging { OwnFolder, SystemPackage };
inline constexpr const char* kPackageMarkerName = "system-package";
// The per-user folder of the game's files when the launcher's own folder
// belongs to the package manager.
inline constexpr const char* kGameDataFolderName = "VellariTarnwick";

struct Placement {
  std::string installDir;  // where the game client's files go
  bool selfUpdate = true;  // whether the launcher may replace its own executable
};

// The decision, pure: a launcher in its own folder keeps the game beside itself
// and updates itself; one owned by the package manager cannot write beside
// itself, so the game goes to the per-user data folder (`gameDataRoot`) and
// the package manager alone updates the launcher.
Placement placementFor(const std::string& exePath, Packaging packaging, const std::string& gameDataRoot);
// The per-user folder for the game's files: $XDG_DATA_HOME/VellariTarnwick
// (XDG's default ~/.local/share when unset or empty); on Windows
// %LOCALAPPDATA%\VellariTarnwick.
std::string gameDataRootFrom(const std::optional<std::string>& localAppData,
                             const std::optional<std::string>& xdgDataHome, const std::string& home);
// The same with the real executable, marker and environment; the executable's
// path error when it cannot be found.
Result<Placement> placement();

// The text every "cannot write the install folder" failure begins with: the
// page tells the player what to do about it (a launcher unzipped into a folder
// only an administrator may change).
inline constexpr const char* kCannotWriteInstallDir = "cannot write the install folder";
// The executable file names: client name plus the OS's executable suffix.
std::string primaryExecutableName();
std::string legacyExecutableName();

// The install folder, created when missing and proven writable (a file made
// and removed in it); a failure to do either is a "cannot write" error.
Result<std::string> GetInstallDir();
Result<std::string> GetGameExecutable();

}  // namespace tarnwick::paths
