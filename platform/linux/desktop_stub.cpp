// Placeholder until the real desktop handler lands: drop this file then.
#include "platform/desktop.hpp"

namespace tarnwick::desktop {

Status openURL(const std::string&) { return fail("opening addresses is not available in this build"); }

}  // namespace tarnwick::desktop
