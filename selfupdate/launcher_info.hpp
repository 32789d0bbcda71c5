#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace tarnwick::selfupdate {

// The published launcher as the server describes it.
struct LauncherInfo {
  std::string Name;
  std::int64_t Size = 0;
  std::string SHA256;
  std::string URL;
};

// Reads the first JSON value of `body`: unknown keys ignored, keys matched also
// in other letter case, null or missing values left empty, wrong kinds fail.
Result<LauncherInfo> readLauncherInfo(std::string_view body);
// All four keys, always.
nlohmann::json toJson(const LauncherInfo& info);

}  // namespace tarnwick::selfupdate
