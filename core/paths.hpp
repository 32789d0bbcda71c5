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
// The executable file names: client name plus the OS's executable suffix.
std::string primaryExecutableName();
std::string legacyExecutableName();

Result<std::string> GetInstallDir();
Result<std::string> GetGameExecutable();

}  // namespace tarnwick::paths
