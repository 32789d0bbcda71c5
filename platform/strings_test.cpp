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

TEST(CaseInsensitive, ComparesAsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoreCaseAscii("ABCdef", "abcDEF"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("abc", "abc "));
  EXPECT_EQ(toLowerAscii("HTTPS://X"), "https://x");
}

}  // namespace
}  // namespace tarnwick::text
