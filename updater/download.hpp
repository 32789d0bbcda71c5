#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/app_core.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace tarnwick::updater {

// GET of a full address through the shared client, bound to the App context.
Result<std::unique_ptr<http::Response>> httpGETNotSecuence(const AppCore& app, const std::string& url);

// Streams `url` into target + ".part" and replaces the target only when complete.
// expectedSize / downloadTotal <= 0: unknown. runningTotal may be null.
Status downloadWithProgress(const AppCore& app, const std::string& url, const std::string& target,
                            std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal);

struct FileDigest {
  std::int64_t bytes = 0;
  std::string hex;  // 64 lower-case hexadecimal characters
};
Result<FileDigest> sha256File(const std::string& path);

Status atomicReplace(const std::string& source, const std::string& target);
// Creates the folder that holds `filePath`, with every missing ancestor (0755).
Status ensureDir(const std::string& filePath);

}  // namespace tarnwick::updater
