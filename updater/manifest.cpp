#include <algorithm>
#include <span>

#include "platform/http.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

Result<Manifest> readManifest(std::string_view body) {
  struct TextSource {
    std::string_view rest;
    Result<std::size_t> read(std::span<char> buf) {
      std::size_t n = std::min(buf.size(), rest.size());
      std::copy_n(rest.data(), n, buf.data());
      rest.remove_prefix(n);
      return n;
    }
  } source{body};
  return jsonio::decodeFirst<Manifest>(source, http::limits().maxManifestBody);
}

}  // namespace tarnwick::updater
