#pragma once

#include <string>
#include <string_view>

#include "core/settings_config.hpp"

namespace tarnwick::settings {

// The server base URL: the build-time value, unless overrideServerBaseURL
// replaced it at process start.
std::string_view serverBaseURL();
inline std::string_view clientName() { return kClientName; }
// The extra trusted CA certificate embedded at build time; empty when none.
std::string_view extraCaPem();
// The public key(s) that sign the manifest and the launcher description,
// embedded at build time (PEM); empty when documents are not signed.
std::string_view publicKeyPem();

// For the headless CLI and tests only, before any task runs: points every
// request at another server. The launcher never calls it.
void overrideServerBaseURL(std::string url);

}  // namespace tarnwick::settings
