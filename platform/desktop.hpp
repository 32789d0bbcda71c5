#pragma once

#include <string>

#include "platform/error.hpp"

// Hand-offs to the player's desktop.
namespace tarnwick::desktop {

// Opens `url` with the desktop's default handler for it (the player's
// browser for web addresses). The address goes over as one argument, never
// through a shell. Does not wait for the handler; an error only when the
// handler could not be started at all.
Status openURL(const std::string& url);

// Shows the folder `dir` in the desktop's file manager (Explorer on
// Windows). The same hand-off as openURL: one argument, no shell, no wait.
Status openFolder(const std::string& dir);

}  // namespace tarnwick::desktop
