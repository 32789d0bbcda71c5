#include "core/paths.hpp"

#include <atomic>
#include <functional>
#include <thread>

#include "core/log.hpp"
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

Placement placementFor(const std::string& exePath, Packaging packaging, const std::string& gameDataRoot) {
  if (packaging == Packaging::SystemPackage) return {path::join({gameDataRoot, "client"}), false};
  return {installDirFor(exePath), true};
}

std::string gameDataRootFrom(const std::optional<std::string>& localAppData,
                             const std::optional<std::string>& xdgDataHome, const std::string& home) {
#ifdef _WIN32
  (void)xdgDataHome;
  if (localAppData) return path::join({*localAppData, kGameDataFolderName});
  return path::join({home, "AppData", "Local", kGameDataFolderName});
#else
  (void)localAppData;
  // XDG: an empty XDG_DATA_HOME counts as unset.
  if (xdgDataHome && !xdgDataHome->empty()) return path::join({*xdgDataHome, kGameDataFolderName});
  return path::join({home, ".local", "share", kGameDataFolderName});
#endif
}

Result<Placement> placement() {
  auto exe = fs::executablePath();
  if (!exe) return fail(exe.error());
  // Only the marker's existence counts; a player cannot create it beside a
  // packaged launcher, and one beside a zip only moves the game to the data folder.
  const bool packaged = static_cast<bool>(fs::stat(path::join({path::dir(*exe), kPackageMarkerName})));
  return placementFor(*exe, packaged ? Packaging::SystemPackage : Packaging::OwnFolder,
                      gameDataRootFrom(fs::getEnv("LOCALAPPDATA"), fs::getEnv("XDG_DATA_HOME"), fs::homeDir()));
}

std::string primaryExecutableName() { return std::string(settings::clientName()) + std::string(kExeSuffix); }
std::string legacyExecutableName() { return "Vellari Tarnwick" + std::string(kExeSuffix); }

namespace {

// Logged as well: the page shows the player what to do but never the text.
Error cannotWrite(const std::string& dir, const Error& cause) {
  Error e = Error::wrap(std::string(kCannotWriteInstallDir) + " " + dir + ": " + cause.text, cause);
  log::logln("Install folder:", e);
  return e;
}

// The folder, made when missing; no proof of writing (a game installed by an
// administrator still starts from a folder the player cannot write).
Result<std::string> installDirMade() {
  auto placed = placement();
  if (!placed) return fail(placed.error());
  if (auto r = fs::mkdirAll(placed->installDir, 0755); !r) return fail(cannotWrite(placed->installDir, r.error()));
  return placed->installDir;
}

}  // namespace

Result<std::string> GetInstallDir() {
  auto dir = installDirMade();
  if (!dir) return dir;
  // An existing folder the player may not change (Program Files) passes the
  // mkdir: only writing shows it, and better now than at the first PLAY.
  // A name of its own per call: page calls run at the same time, and one
  // call's probe must not stand in the way of another's exclusive create.
  static std::atomic<unsigned> calls{0};
  const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const std::string probe = path::join({*dir, fmt::format(".write-test-{}-{}", thread, calls.fetch_add(1))});
  auto made = fs::WriteFile::create(probe);
  if (!made) return fail(cannotWrite(*dir, made.error()));
  (void)made->close();
  (void)fs::remove(probe);
  return dir;
}

Result<std::string> GetGameExecutable() {
  auto dir = installDirMade();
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
