#pragma once

#include <memory>
#include <string>
#include <string_view>

// SHA-256 over a stream: OpenSSL on Linux (the CPU's SHA instructions where
// it has them), CNG on Windows.
namespace tarnwick::crypto {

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

// Lower-case hexadecimal, two digits per byte in order, high digit first.
std::string toHex(const unsigned char* bytes, std::size_t len);

}  // namespace tarnwick::crypto
