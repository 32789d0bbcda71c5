#pragma once

#include <string>
#include <string_view>

namespace tarnwick::text {

std::string toLowerAscii(std::string_view s);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
std::string_view trimRight(std::string_view s, char c);
std::string_view trimLeft(std::string_view s, char c);

// The "%q" form: the text in double quotes, with a backslash before every
// double quote and backslash, control characters as escapes (\n, \t, \r, \a,
// \b, \f, \v, others as \xNN or \uNNNN), other printable characters unchanged.
std::string quote(std::string_view s);

// "16 MiB" for whole mebibytes, "N bytes" otherwise: for limit messages.
std::string describeSize(std::size_t n);

}  // namespace tarnwick::text

namespace tarnwick::text {

// Whether `cp` has the Unicode White_Space property.
bool isUnicodeSpace(char32_t cp);
// `s` without the white space at both ends, where every Unicode White_Space
// character counts (UTF-8 decoded; a byte that is not UTF-8 is no space).
std::string_view trimSpace(std::string_view s);

}  // namespace tarnwick::text
