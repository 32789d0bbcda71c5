#include "platform/apps_entry.hpp"

namespace tarnwick::appsentry {

// A package manager keeps its own record of the installed version.
Result<bool> recordVersion(const std::string&, const std::string&) { return false; }

}  // namespace tarnwick::appsentry
