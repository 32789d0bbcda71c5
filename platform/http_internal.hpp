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

}  // namespace tarnwick::http::detail
