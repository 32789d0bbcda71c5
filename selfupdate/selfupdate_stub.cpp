/*
 * Builds without self-update: the task closes its done gate at once, the check reports no swap,
 * and shutdown and start-up steps do nothing.
 */
#include "selfupdate/selfupdate.hpp"

namespace tarnwick::selfupdate {
void selfUpdate(AppCore& app, const std::vector<std::string>&) { app.selfUpdateDone().close(); }
Result<bool> trySelfUpdate(AppCore&) { return false; }
std::string swappedLauncherPath() { return {}; }
void startUpdatedLauncher() {}
void cleanupOldLauncher() {}
}  // namespace tarnwick::selfupdate
