#pragma once

// The player's download speed limit, kept in the per-user data folder beside
// the launcher's other state so that the window and tarnwick-cli share it.

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace tarnwick::downloadlimit {

inline constexpr const char* kFileName = "download-limit";
// Far above any line a player has (8 GB/s); a larger value is a typing slip, not a limit.
inline constexpr std::int64_t kMax = 8'000'000'000;

// The file in the per-user data folder.
std::string filePath();

// Bytes per second, 0 for none. A missing, unreadable or malformed file
// means no limit: the limit is a comfort, never a reason to refuse an update.
std::int64_t read(const std::string& file);
// Fails with "download limit out of range: N" outside 0..kMax; written
// beside the file and renamed over it, so a reader sees the old or the new value.
Status write(const std::string& file, std::int64_t bytesPerSecond);

}  // namespace tarnwick::downloadlimit
