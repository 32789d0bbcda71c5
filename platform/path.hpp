#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::path {

// The OS separator: "\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// With "\\" as the separator, "/" counts as one too (as Windows reads paths)
// and every separator of the result is "\\".
// Lexical cleaning with the given separator: repeated separators become one,
// "." elements go, ".." removes the element before it (a rooted path cannot go
// above its root), no trailing separator. An empty result becomes ".".
std::string clean(std::string_view p, char sep = kSeparator);

// Joins the non-empty elements with the separator and cleans the result; all
// empty elements give "".
std::string join(std::initializer_list<std::string_view> elements, char sep = kSeparator);

// The folder part (everything before the last separator, cleaned) and the last element.
std::string dir(std::string_view p, char sep = kSeparator);
std::string base(std::string_view p, char sep = kSeparator);

}  // namespace tarnwick::path
