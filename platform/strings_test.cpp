#include "platform/strings.hpp"

#include <gtest/gtest.h>

namespace tarnwick::text {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"mailto:x", R"("mailto:x")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak\ttab", R"("line\nbreak\ttab")"},
      {std::string("\x01", 1), R"("\x01")"},
      {"zażółć", "\"zażółć\""},
      {"\xff", R"("\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(DescribeSize, WholeMebibytesOrBytes) {
  EXPECT_EQ(describeSize(16u << 20), "16 MiB");
  EXPECT_EQ(describeSize((16u << 20) + 1), "16777217 bytes");
  EXPECT_EQ(describeSize(1000), "1000 bytes");
}

TEST(CaseInsensitive, ComparesAsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoreCaseAscii("ABCdef", "abcDEF"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("abc", "abc "));
  EXPECT_EQ(toLowerAscii("HTTPS://X"), "https://x");
}

}  // namespace
}  // namespace tarnwick::text

namespace tarnwick::text {
namespace {

TEST(TrimSpace, RemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" https://x ", "https://x"},
      {"\xc2\x85https://x\xc2\xa0", "https://x"},                // NEL, no-break space
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8ax", "x"},           // ogham space mark, en quad, hair space
      {"x\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "x"},  // line/paragraph sep., narrow nbsp, math space, ideographic
      {"a b", "a b"},                                             // inside stays
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                         // zero-width space is no White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                         // nor the byte-order mark
      {"\x85x\xa0", "\x85x\xa0"},                                 // lone bytes are not UTF-8 spaces
      {"x \xff", "x \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << quote(c.in);
}

}  // namespace
}  // namespace tarnwick::text
