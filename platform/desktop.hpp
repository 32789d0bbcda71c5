#pragma once

#include <string>

#include "platform/error.hpp"

// The desktop's default handlers.
namespace tarnwick::desktop {

// Opens the address with the desktop's default handler for it, without a shell.
Status openURL(const std::string& url);

}  // namespace tarnwick::desktop
