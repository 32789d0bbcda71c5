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
      {" https://x", nullptr},
      {"\nhttps://x", nullptr},
      {"\xe3\x80\x80\xc2\xa0https://x \t", nullptr},  // ideographic space, no-break space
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
  };
  FakeShell shell;
  const Opener open = [&](const std::string& u) { shell.openURL(u); };
  std::vector<std::string> wantOpened;
  for (const auto& c : cases) {
    auto r = OpenLink(open, c.url);
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.url << ": " << r.error().text;
      wantOpened.push_back(c.url);
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().text, c.refusal);
    }
    EXPECT_EQ(checkLink(c.url).has_value(), c.refusal == nullptr) << c.url;
  }
  EXPECT_EQ(shell.opened(), wantOpened);
}

TEST(OpenLink, RefusesEverythingWithoutAnOpener) {
  const Opener none;
  for (const char* url : {"https://game.example/", "mailto:x", ""}) {
    auto r = OpenLink(none, url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "app not initialised yet");
  }
  FakeShell shell;
  EXPECT_TRUE(OpenLink([&](const std::string& u) { shell.openURL(u); }, "https://game.example/"));
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://game.example/"});
}

TEST(SiteURL, DropsEveryTrailingSlash) {
  struct Case {
    const char* base;
    const char* want;
  };
  const Case cases[] = {
      {"https://game.example", "https://game.example"},
      {"https://game.example/", "https://game.example"},
      {"https://game.example///", "https://game.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(siteURLFrom(c.base), c.want) << c.base;
  EXPECT_EQ(GetSiteURL(), siteURLFrom(settings::serverBaseURL()));
}

}  // namespace
}  // namespace tarnwick::game
