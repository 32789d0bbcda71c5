/*
 * Holds the published launcher's name, size, SHA-256 and address. fields() pairs each JSON key
 * with its member, and jsonio uses those pairs both to read and to write the struct.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json.hpp"

namespace tarnwick::selfupdate {

// The published launcher as /client/launcher.php describes it.
struct launcherInfo {
  std::string Name;
  std::int64_t Size = 0;
  std::string SHA256;
  std::string URL;

  static constexpr auto fields() {
    using L = launcherInfo;
    return std::tuple{jsonio::field("name", &L::Name), jsonio::field("size", &L::Size),
                      jsonio::field("sha256", &L::SHA256), jsonio::field("url", &L::URL)};
  }
};

}  // namespace tarnwick::selfupdate
