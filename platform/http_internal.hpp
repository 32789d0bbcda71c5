#pragma once

#include <chrono>
#include <string>
#include <string_view>

// What the HTTP backends (http_curl.cpp, http_winhttp.cpp) share: the
// pieces of their error texts.
namespace tarnwick::http::detail {

// "300 ms", or "60 s" for whole seconds.
std::string describeDuration(std::chrono::milliseconds d);
// The address's scheme in lower case; empty when it has none.
std::string lowerScheme(std::string_view url);
// A redirect (status `code`) whose Location header is there but empty: it
// leads nowhere, and neither backend's own error says so. `quotedURL` as the
// request's other errors quote it.
std::string emptyLocationText(std::string_view quotedURL, int code);

}  // namespace tarnwick::http::detail
