#include "game/game.hpp"
#include "core/settings.hpp"
#include "platform/strings.hpp"

namespace tarnwick::game {

std::string siteURLFrom(std::string_view serverBaseURL) { return std::string(text::trimRight(serverBaseURL, '/')); }

std::string GetSiteURL() { return siteURLFrom(settings::serverBaseURL()); }

Status checkLink(const std::string& url) {
  // Only the scheme is compared, and no other letter lower-cases to an ASCII
  // letter of "https", so ASCII lower-casing gives the same answer as full
  // Unicode case mapping here.
  const std::string test = text::toLowerAscii(text::trimSpace(url));
  if (text::startsWith(test, "https://") || text::startsWith(test, "http://")) return {};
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
