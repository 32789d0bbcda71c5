#include <fmt/format.h>

#include "platform/instance.hpp"
#include "platform/sha256.hpp"

namespace tarnwick::instance {

std::string keyFor(std::string_view folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  std::string name(folder);
#ifdef _WIN32
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  crypto::Sha256 sha;
  sha.update(name);
  return sha.finishHex().substr(0, 16);
}

std::string_view requestLine(Request r) { return r == Request::Close ? "close\n" : "present\n"; }

std::optional<Request> parseRequest(std::string_view line) {
  if (line == "present\n") return Request::Present;
  if (line == "close\n") return Request::Close;
  return std::nullopt;
}

std::string runtimeDirFrom(const std::optional<std::string>& xdgRuntimeDir, unsigned uid) {
  if (xdgRuntimeDir && !xdgRuntimeDir->empty()) return *xdgRuntimeDir;
  return fmt::format("/tmp/vellari-tarnwick-{}", uid);
}

}  // namespace tarnwick::instance
