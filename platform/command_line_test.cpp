#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace tarnwick::process {
namespace {

TEST(WindowsCommandLine, QuotesSoTheRuntimeParserGivesEachArgumentBack) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      // the program alone: quoted only when it holds a blank
      {R"(C:\Games\Tarnwick.exe)", {}, R"(C:\Games\Tarnwick.exe)"},
      {R"(C:\Program Files\Tarnwick\Tarnwick.exe)", {}, R"("C:\Program Files\Tarnwick\Tarnwick.exe")"},
      // plain arguments stay as they are
      {"a.exe", {"--self-updated"}, "a.exe --self-updated"},
      {"a.exe", {R"(C:\dir\)"}, R"(a.exe C:\dir\)"},
      // blanks, empty texts and quotes
      {"a.exe", {"two words", ""}, R"(a.exe "two words" "")"},
      {"a.exe", {R"(say "hi")"}, R"(a.exe "say \"hi\"")"},
      // backslashes count only before a quote or the closing quote
      {"a.exe", {R"(C:\my dir\)"}, R"(a.exe "C:\my dir\\")"},
      {"a.exe", {R"(a\\"b c)"}, R"(a.exe "a\\\\\"b c")"},
      {"a.exe", {R"(a\b c)"}, R"(a.exe "a\b c")"},
      // shell syntax means nothing here
      {"a.exe", {"$(x)&|<>"}, "a.exe $(x)&|<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(c.program, c.args), c.want) << c.want;
}

}  // namespace
}  // namespace tarnwick::process
