#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/session.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace tarnwick::updater {

// GET of a full address through the shared client, bound to `ctx`.
Result<std::unique_ptr<http::Response>> httpGETNotSequence(const Context& ctx, const std::string& url);

// Streams `url` into target + ".part" and replaces the target only when complete.
// expectedSize / downloadTotal <= 0: unknown. runningTotal may be null.
Status downloadWithProgress(const Session& session, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal);

struct FileDigest {
  std::int64_t bytes = 0;
  std::string hex;  // 64 lower-case hexadecimal characters
};
Result<FileDigest> sha256File(const std::string& path);

// The wait between two replace attempts; tests pass one that only counts.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
void realSleep(std::chrono::milliseconds d);

inline constexpr int kReplaceAttempts = 10;
// 200 ms: virus scanners and indexers let go of a fresh file within a few hundred milliseconds.
inline constexpr std::chrono::milliseconds kReplaceWait{200};

// Puts `source` in the place of `target` in one step (the target is never
// missing), up to 10 attempts 200 ms apart, and makes the new folder entry durable.
Status atomicReplace(const std::string& source, const std::string& target, const SleepFn& sleep = realSleep);
// Creates the folder that holds `filePath`, with every missing ancestor (0755).
Status ensureDir(const std::string& filePath);

}  // namespace tarnwick::updater
