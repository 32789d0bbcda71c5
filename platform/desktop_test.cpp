#include "platform/desktop.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/testing/scratch.hpp"

namespace tarnwick::desktop {
namespace {

using tarnwick::testing::ScratchDir;

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Puts a stand-in xdg-open first on PATH for the test's lifetime.
class StandInOpener {
 public:
  StandInOpener() : oldPath_(envOrEmpty("PATH")) {
    tarnwick::testing::writeFile(dir_ / "xdg-open",
                                 "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp.$$\"\n"
                                 "[ $# -eq 1 ] || echo \" argc=$#\" >> \"$0.tmp.$$\"\n"
                                 "mv \"$0.tmp.$$\" \"$0.got\"\n",
                                 std::filesystem::perms(0755));
    ::setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  // Puts back the PATH saved at construction, so later tests use the real search path.
  ~StandInOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }

  // What the stand-in received, once it has run.
  std::string received() {
    const std::string got = dir_ / "xdg-open.got";
    if (!tarnwick::testing::waitFor([&] { return std::filesystem::exists(got); }, std::chrono::seconds(5)))
      return "<never ran>";
    std::string s = tarnwick::testing::readFile(got);
    // Removing the result lets the next received() wait for the next run instead of rereading this
    // one.
    std::filesystem::remove(got);
    return s;
  }

 private:
  ScratchDir dir_;
  std::string oldPath_;
};

TEST(OpenURL, HandsTheAddressOverAsOneArgumentWithoutAShell) {
  StandInOpener opener;
  // The second address holds leading whitespace, a line break, command substitution and quote
  // characters; getting it back unchanged shows it arrived as one argument that no shell touched.
  const std::string urls[] = {
      "https://example.com/a?b=c&d=e",
      " \nHTTPS://EXAMPLE.COM/$(touch x);echo `id` 'q' \"w\"",
  };
  for (const auto& url : urls) {
    ASSERT_TRUE(openURL(url));
    EXPECT_EQ(opener.received(), url);
  }
  // openURL does not wait for the opener, so the test waits for every started child to be reaped.
  EXPECT_TRUE(tarnwick::testing::waitFor([] { return tarnwick::testing::zombieChildren() == 0; },
                                         std::chrono::seconds(5)));
}

TEST(OpenFolder, HandsTheFolderToTheFileManagerAsOneArgument) {
  StandInOpener opener;
  ScratchDir logs;
  ASSERT_TRUE(openFolder(logs.path()));
  EXPECT_EQ(opener.received(), logs.path());
  ASSERT_TRUE(openFolder("-n logs"));
  // The test expects a relative folder beginning with a dash to arrive prefixed with "./".
  EXPECT_EQ(opener.received(), "./-n logs");
}

}  // namespace
}  // namespace tarnwick::desktop
