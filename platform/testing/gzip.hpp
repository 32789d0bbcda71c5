#pragma once

// gzip for test servers that send compressed bodies. Test code only; link ZLIB::ZLIB.

#include <zlib.h>

#include <string>
#include <string_view>

namespace tarnwick::testing {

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

}  // namespace tarnwick::testing
