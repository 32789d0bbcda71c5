#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater {

// SHA-256 over a stream (platform/sha256.hpp: OpenSSL or CNG).
using crypto::Sha256;

// Two digests are the same when they have the same length and the same digits
// in either letter case; nothing is trimmed.
bool sameDigest(std::string_view a, std::string_view b);

// One thread's buffer and digest state for file after file, held by the
// code that runs the thread. (sha256File keeps one per thread in thread_local
// storage; under wine, threads that ended right after using it crashed now
// and then in its destructor, which the MinGW runtime runs at thread exit.)
class FileHasher {
 public:
  FileHasher();
  // The file from its current position to its end.
  Result<FileDigest> digest(fs::ReadFile& file);

 private:
  Sha256 sha_;
  std::vector<char> buffer_;
};

}  // namespace tarnwick::updater
