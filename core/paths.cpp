#include "core/paths.hpp"

#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::paths {

namespace {
#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
#else
constexpr std::string_view kExeSuffix = "";
#endif
}  // namespace

std::string userDataRootFrom(const std::optional<std::string>& localAppData,
                             const std::optional<std::string>& xdgDataHome, const std::string& home) {
  // LOCALAPPDATA wins whenever it exists, even empty, so a test or an operator
  // can move the data folder on every OS.
  if (localAppData) return path::join({*localAppData, kDataFolderName});
#ifdef _WIN32
  (void)xdgDataHome;
  return path::join({home, "AppData", "Local", kDataFolderName});
#else
  if (xdgDataHome && !xdgDataHome->empty()) return path::join({*xdgDataHome, kDataFolderName});
  return path::join({home, ".local", "share", kDataFolderName});
#endif
}

std::string userDataRoot() {
  return userDataRootFrom(fs::getEnv("LOCALAPPDATA"), fs::getEnv("XDG_DATA_HOME"), fs::homeDir());
}

std::string logFilePath() { return path::join({userDataRoot(), "launcher.log"}); }

std::string installDirFor(const std::string& exePath) { return path::join({path::dir(exePath), "client"}); }

std::string primaryExecutableName() { return std::string(settings::clientName()) + std::string(kExeSuffix); }
std::string legacyExecutableName() { return "Vellari Tarnwick" + std::string(kExeSuffix); }

Result<std::string> GetInstallDir() {
  auto exe = fs::executablePath();
  if (!exe) return fail(exe.error());
  std::string dir = installDirFor(*exe);
  if (auto r = fs::mkdirAll(dir, 0755); !r) return fail(r.error());
  return dir;
}

Result<std::string> GetGameExecutable() {
  auto dir = GetInstallDir();
  if (!dir) return fail(dir.error());
  std::string primary = path::join({*dir, primaryExecutableName()});
  auto st = fs::stat(primary);
  if (!st && st.error().isNotFound()) {
    std::string legacy = path::join({*dir, legacyExecutableName()});
    if (fs::stat(legacy)) return legacy;
  }
  return primary;
}

}  // namespace tarnwick::paths
