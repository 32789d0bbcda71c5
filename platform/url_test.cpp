/*
 * Table-driven checks of the three url functions: each case pairs an input with its exact expected
 * output, and the input is printed when a case fails.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace tarnwick::url {
namespace {

// `in` is a std::string so a case can hold embedded NUL bytes when it is built with an explicit
// length.
struct Case {
  std::string in;
  const char* out;
};

TEST(EscapePath, EncodesEveryByteOutsideTheUnreservedSetAndSlash) {
  // UTF-8 letters are encoded per byte ("ż" is C5 BC), and "%" itself becomes "%25", so a name
  // that already looks escaped still reaches the server unchanged.
  const Case cases[] = {
      {"data/a-b_c.d~e/F9.pak", "data/a-b_c.d~e/F9.pak"},
      {"Vellari Tarnwick", "Vellari%20Tarnwick"},
      {"x#y.txt", "x%23y.txt"},
      {"100%.txt", "100%25.txt"},
      {"a?b=c&d", "a%3Fb%3Dc%26d"},
      {"a+b;c,d@e:f", "a%2Bb%3Bc%2Cd%40e%3Af"},
      {"dir\\a.pak", "dir%5Ca.pak"},
      {"zażółć.txt", "za%C5%BC%C3%B3%C5%82%C4%87.txt"},
      {std::string("a\0b\n\x7f", 5), "a%00b%0A%7F"},
      {"//a//b/", "//a//b/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePath(c.in), c.out) << c.in;
}

TEST(EscapeAddress, EncodesOnlyWhatCannotStandInAnAddress) {
  // Unlike escapePath, an existing "%2F", "?", "&" and "#frag" pass through untouched; only the
  // blank, non-ASCII and control bytes are encoded.
  const Case cases[] = {
      {"https://cdn.example/a/b.pak?v=3&x=%2F#frag", "https://cdn.example/a/b.pak?v=3&x=%2F#frag"},
      {"https://cdn.example/Vellari Tarnwick.exe", "https://cdn.example/Vellari%20Tarnwick.exe"},
      {"https://cdn.example/zażółć", "https://cdn.example/za%C5%BC%C3%B3%C5%82%C4%87"},
      {"https://cdn.example/a\tb\r\n\x7f", "https://cdn.example/a%09b%0D%0A%7F"},
      {"/new/launcher.exe", "/new/launcher.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeAddress(c.in), c.out) << c.in;
}

}  // namespace
TEST(HostOf, TakesTheHostAloneFromAnAddress) {
  // Covers user information, ports, a bracketed IPv6 literal and a query right after the host;
  // text without "://" and empty text both give "".
  const std::pair<const char*, const char*> cases[] = {
      {"https://game.example", "game.example"},
      {"https://Game.Example:8443/client/", "Game.Example"},
      {"https://user:pw@game.example/x", "game.example"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"https://[::1]:443/x", "::1"},
      {"https://game.example?x=1", "game.example"},
      {"game.example/x", ""},
      {"", ""},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(hostOf(address), want) << address;
}

}  // namespace tarnwick::url
