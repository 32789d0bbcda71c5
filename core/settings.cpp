#include "core/settings.hpp"

namespace tarnwick::settings {

namespace {
// Written only at process start (or between tests), before any reader runs.
std::string& overridden() {
  static std::string url;
  return url;
}
}  // namespace

std::string_view serverBaseURL() {
  const std::string& o = overridden();
  return o.empty() ? kServerBaseURL : std::string_view(o);
}

void overrideServerBaseURL(std::string url) { overridden() = std::move(url); }

}  // namespace tarnwick::settings
