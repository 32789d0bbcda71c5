#pragma once

#include <string_view>

#include "host/settings_config.hpp"

namespace tarnwick::settings {

inline std::string_view serverBaseURL() { return kServerBaseURL; }
inline std::string_view clientName() { return kClientName; }
// The extra trusted CA certificate embedded at build time; empty when none.
std::string_view extraCaPem();

}  // namespace tarnwick::settings
