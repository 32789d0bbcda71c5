#pragma once

// The entry in the system's list of installed programs that the Windows
// installer writes (Settings > Apps): the launcher keeps its version current
// when it replaces itself. Elsewhere there is no such entry.

#include <string>

#include "platform/error.hpp"

namespace tarnwick::appsentry {

// Below HKEY_CURRENT_USER: the installer is per user.
inline constexpr const char* kUninstallKey =
    R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\VellariTarnwickLauncher)";

// The entry's DisplayVersion set to the product version of the executable at
// `exePath`, when the entry exists and its InstallLocation is that
// executable's folder (a copy unzipped elsewhere leaves the installed one's
// entry alone). True when written; false when there is no entry for this folder.
// `key` (below HKEY_CURRENT_USER) is kUninstallKey but in tests, which run
// side by side in one registry and each need an entry of their own.
Result<bool> recordVersion(const std::string& exePath, const std::string& key = kUninstallKey);

}  // namespace tarnwick::appsentry
