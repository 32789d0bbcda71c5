#pragma once

#include <string>

#include "host/app_core.hpp"
#include "platform/error.hpp"

namespace tarnwick::game {

// Starts the game client and answers once it shows a window, ends first, or
// 30 s passed. On failure `text` may still carry "error execute client".
struct StartResult {
  std::string text;
  Status status;
};
StartResult StartGame(const AppCore& app);

// The server base URL without trailing "/".
std::string GetSiteURL();
// Hands an http(s) address to the desktop's default handler.
Status OpenLink(const AppCore& app, const std::string& url);

}  // namespace tarnwick::game
