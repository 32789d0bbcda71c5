#include "platform/url.hpp"

namespace tarnwick::url {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

template <class Keep>
std::string escape(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c))
      out.push_back(ch);
    else
      appendEscaped(out, c);
  }
  return out;
}

}  // namespace

std::string escapePath(std::string_view path) {
  return escape(path, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
  });
}

std::string escapeAddress(std::string_view address) {
  return escape(address, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace tarnwick::url
