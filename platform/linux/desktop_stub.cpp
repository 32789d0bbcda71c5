// Stand-in for the desktop hand-off until the real implementation lands;
// the headless CLI links against it.
#include "platform/desktop.hpp"

namespace tarnwick::desktop {

Status openURL(const std::string&) { return fail("desktop: opening addresses is not available in this build"); }

}  // namespace tarnwick::desktop
