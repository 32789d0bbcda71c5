#pragma once

// gzip for test servers that send compressed bodies. Test code only; link
// ZLIB::ZLIB on Linux.

#include <string>
#include <string_view>

#ifdef _WIN32
#include <algorithm>
#include <cstdint>
#else
#include <zlib.h>
#endif

namespace tarnwick::testing {

#ifdef _WIN32
// The MinGW build has no zlib to link, so the member holds stored
// (uncompressed) deflate blocks: every gzip reader takes them, and the body
// still arrives encoded, with the encoded length declared.
inline std::string gzipped(std::string_view body) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  auto le32 = [](std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  // Magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(body.size() - at, 65535);
    out += static_cast<char>(at + n == body.size() ? 1 : 0);  // the last block, stored
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out.append(body.substr(at, n));
    at += n;
  } while (at < body.size());
  le32(out, crc);
  le32(out, static_cast<std::uint32_t>(body.size()));
  return out;
}
#else
// `body` as one gzip member (what a server sends with Content-Encoding: gzip).
inline std::string gzipped(std::string_view body) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(body.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
#endif

}  // namespace tarnwick::testing
