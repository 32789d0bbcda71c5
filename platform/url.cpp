/*
 * Percent-encodes text byte by byte and takes the host out of an absolute address. Both escape
 * functions share one loop and differ only in the predicate that lets a byte through unchanged.
 */
#include "platform/url.hpp"

namespace tarnwick::url {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // The high nibble comes first, in upper-case hex: byte 0xC5 gives "%C5", and a blank (0x20)
  // gives "%20".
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
  // Keeps each printable ASCII byte from 0x21 to 0x7E, so "%", "?" and "#" stay as given; a blank,
  // DEL (0x7F), control bytes and bytes above 0x7F are encoded.
  return escape(address, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

std::string hostOf(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // "[::1]:443" gives "::1"; an opening bracket with no closing one gives an empty host.
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  // "Host:8443" is cut at the first colon, giving "Host"; without a colon the whole remainder is
  // the host.
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace tarnwick::url
