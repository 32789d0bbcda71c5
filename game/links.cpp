#include "game/game.hpp"
#include "core/settings.hpp"
#include "platform/strings.hpp"

namespace tarnwick::game {

std::string siteURLFrom(std::string_view serverBaseURL) { return std::string(text::trimRight(serverBaseURL, '/')); }

std::string GetSiteURL() { return siteURLFrom(settings::serverBaseURL()); }

namespace {

// A control character anywhere: C0, DEL, or C1 (U+0080 to U+009F in UTF-8).
bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

}  // namespace

Status checkLink(const std::string& url) {
  // The opener hands the address on untrimmed: "xdg-open" takes " https://x"
  // for a local file path. So an address with white space at either end (any
  // Unicode space) or a control character anywhere is refused, not trimmed.
  const bool tidy = text::trimSpace(url).size() == url.size() && !hasControl(url);
  // Only the scheme is compared, and no other letter lower-cases to an ASCII
  // letter of "https", so ASCII lower-casing gives the same answer as full
  // Unicode case mapping here.
  const std::string test = text::toLowerAscii(url);
  if (tidy && (text::startsWith(test, "https://") || text::startsWith(test, "http://"))) return {};
  return failf("refusing to open {}", text::quote(url));
}

Status OpenLink(const Opener& open, const std::string& url) {
  if (!open) return fail("app not initialised yet");
  if (auto ok = checkLink(url); !ok) return ok;
  // The address goes over as the page gave it: untrimmed, letter case kept.
  open(url);
  return {};
}

}  // namespace tarnwick::game
