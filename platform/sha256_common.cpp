/*
 * Spells bytes as lower-case hexadecimal, two characters per byte, high nibble first: the byte
 * 0x3f becomes "3f".
 */
#include "platform/sha256.hpp"

namespace tarnwick::crypto {

std::string toHex(const unsigned char* bytes, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace tarnwick::crypto
