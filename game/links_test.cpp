/*
 * Tests for the link rules. A table of addresses goes through OpenLink with a recording shell as
 * the opener, and checkLink must agree on every case. The shell's record must then equal the
 * accepted addresses in order, unchanged. Further tests cover the missing opener and the
 * trailing-slash removal from the site URL.
 */
#include <vector>

#include <gtest/gtest.h>

#include "game/game.hpp"
#include "core/settings.hpp"
#include "platform/testing/recording_shell.hpp"

namespace tarnwick::game {
namespace {

using FakeShell = tarnwick::testing::RecordingShell;

TEST(OpenLink, HandsWebAddressesOverAsGivenAndRefusesTheRest) {
  struct Case {
    std::string url;
    const char* refusal;  // null: accepted and handed over unchanged
  };
  const Case cases[] = {
      // accepted
      {"https://game.example/highscores.php?lang=en", nullptr},
      {"http://game.example/index.php?view=7&lang=pl", nullptr},
      {"HTTPS://GAME.EXAMPLE/", nullptr},
      {"HtTp://x", nullptr},
      {"http://", nullptr},
      {"https://", nullptr},
      // refused
      {"https:/", R"(refusing to open "https:/")"},
      {"http:/x", R"(refusing to open "http:/x")"},
      {"ftp://game.example/file", R"(refusing to open "ftp://game.example/file")"},
      {"mailto:a@b.c", R"(refusing to open "mailto:a@b.c")"},
      {"file:///etc/passwd", R"(refusing to open "file:///etc/passwd")"},
      {"C:\\Games\\x.exe", R"(refusing to open "C:\\Games\\x.exe")"},
      {"", R"(refusing to open "")"},
      {"   ", R"(refusing to open "   ")"},
      {"javascript:alert(\"x\")", R"x(refusing to open "javascript:alert(\"x\")")x"},
      {"\xe2\x80\x8bhttps://x", "refusing to open \"\xe2\x80\x8bhttps://x\""},  // zero-width space is no white space
      {"line\nbreak\ttab", R"(refusing to open "line\nbreak\ttab")"},
      {"xhttps://y", R"(refusing to open "xhttps://y")"},
      // white space at either end or a control character anywhere: an opener
      // may take such an address for a file path
      {" https://x", R"(refusing to open " https://x")"},
      {"\nhttps://x", R"(refusing to open "\nhttps://x")"},
      {"https://x\n", R"(refusing to open "https://x\n")"},
      {"https://x ", R"(refusing to open "https://x ")"},
      {"\xc2\xa0https://x", "refusing to open \"\xc2\xa0https://x\""},          // no-break space
      {"https://x\xe3\x80\x80", "refusing to open \"https://x\xe3\x80\x80\""},  // ideographic space
      {"\xe2\x80\xafhttps://x", "refusing to open \"\xe2\x80\xafhttps://x\""},  // narrow no-break space
      {"https://x/a\tb", R"(refusing to open "https://x/a\tb")"},
      {"https://x/\x7f", R"(refusing to open "https://x/\x7f")"},
      {"https://x/\xc2\x85", R"(refusing to open "https://x/\u0085")"},  // C1 next line
      {"https://x/\xc2\x9b", R"(refusing to open "https://x/\u009b")"},  // C1 CSI
      {std::string("https://x/\0y", 12), R"(refusing to open "https://x/\x00y")"},
      // a blank inside an address is the page's business, as is any other character
      {"https://x/a b?q=ż", nullptr},
      {"https://x/\xc2\xa0", "refusing to open \"https://x/\xc2\xa0\""},  // trailing no-break space
  };
  // The opener records into the fake shell instead of launching anything, so shell.opened() lists
  // every address actually handed over.
  FakeShell shell;
  const Opener open = [&](const std::string& u) { shell.openURL(u); };
  std::vector<std::string> wantOpened;
  for (const auto& c : cases) {
    auto r = OpenLink(open, c.url);
    if (!c.refusal) {
      // The streamed message is built only on failure, so r.error() is read only when r holds an
      // error.
      EXPECT_TRUE(r) << c.url << ": " << r.error().text;
      wantOpened.push_back(c.url);
    } else {
      // ASSERT stops the test on a wrongly accepted address, before r.error() would be read from a
      // result that holds none.
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().text, c.refusal);
    }
    // Checking checkLink against the same table keeps its verdict from drifting away from
    // OpenLink's.
    EXPECT_EQ(checkLink(c.url).has_value(), c.refusal == nullptr) << c.url;
  }
  // Exact equality also proves that no refused address ever reached the opener.
  EXPECT_EQ(shell.opened(), wantOpened);
}

// A missing opener is refused before the address is looked at, so even "" and "mailto:x" get the
// initialisation message rather than a refusal to open.
TEST(OpenLink, RefusesEverythingWithoutAnOpener) {
  const Opener none;
  for (const char* url : {"https://game.example/", "mailto:x", ""}) {
    auto r = OpenLink(none, url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "app not initialised yet");
  }
  // The same address passes once an opener exists, showing the refusal above came from the missing
  // opener alone.
  FakeShell shell;
  EXPECT_TRUE(OpenLink([&](const std::string& u) { shell.openURL(u); }, "https://game.example/"));
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://game.example/"});
}

TEST(SiteURL, DropsEveryTrailingSlash) {
  struct Case {
    const char* base;
    const char* want;
  };
  // Every trailing slash goes, not just one, and an empty base stays empty.
  const Case cases[] = {
      {"https://game.example", "https://game.example"},
      {"https://game.example/", "https://game.example"},
      {"https://game.example///", "https://game.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(siteURLFrom(c.base), c.want) << c.base;
  // Ties GetSiteURL to whatever serverBaseURL currently returns, overridden or not.
  EXPECT_EQ(GetSiteURL(), siteURLFrom(settings::serverBaseURL()));
}

}  // namespace
}  // namespace tarnwick::game
