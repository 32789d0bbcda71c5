#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 over a stream, on the CPU's SHA instructions where it has them.
namespace tarnwick::updater {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal characters; starts a new digest.
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Two digests are the same when they have the same length and the same digits
// in either letter case; nothing is trimmed.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace tarnwick::updater
