#pragma once

#include <string>
#include <vector>

#include "host/app_core.hpp"
#include "platform/error.hpp"

namespace tarnwick::selfupdate {

// The self-update task: checks, swaps when the server publishes another
// launcher, and closes the self-update gate on every way out. `args` are the
// command-line arguments after the program name.
void selfUpdate(AppCore& app, const std::vector<std::string>& args);
// The check and swap; true when the executable was swapped.
Result<bool> trySelfUpdate(AppCore& app);

// The path a swap put the new launcher at; empty when no swap happened.
std::string swappedLauncherPath();

// Shutdown: starts the swapped-in launcher with "--self-updated", if any.
void startUpdatedLauncher();
// Start-up: removes ".old" and ".new" leftovers of an earlier self-update.
void cleanupOldLauncher();

}  // namespace tarnwick::selfupdate
