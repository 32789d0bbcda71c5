#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace tarnwick::updater {

// SHA-256 over a stream (platform/sha256.hpp: OpenSSL or CNG).
using crypto::Sha256;

// Two digests are the same when they have the same length and the same digits
// in either letter case; nothing is trimmed.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace tarnwick::updater
