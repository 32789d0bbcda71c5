#pragma once

#include <string>
#include <vector>

#include "host/app_core.hpp"
#include "platform/error.hpp"

namespace tarnwick::updater {

// One update pass: the install folder matches the manifest when it succeeds.
Status updateOnce(AppCore& app, const std::string& manifestPath, const std::string& installDir);
// Waits for the self-update gate, then runs passes on the retry schedule.
Status UpdateFromManifest(AppCore& app, const std::string& manifestPath, const std::string& installDir);
// A simulated sequence of statuses and progress values; never fails.
std::vector<std::string> CheckUpdates(AppCore& app);

}  // namespace tarnwick::updater
