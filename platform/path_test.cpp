#include "platform/path.hpp"

#include <gtest/gtest.h>

namespace tarnwick::path {
namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

TEST(PathClean, FollowsTheLexicalRules) {
  const CleanCase cases[] = {
      {"", "."},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"/../x", "/x"},
      {"/", "/"},
      {"./", "."},
      {"../../a", "../../a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in, '/'), c.out) << c.in;
}

TEST(PathJoin, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(join({"", "VellariTarnwickLauncher"}, '/'), "VellariTarnwickLauncher");
  EXPECT_EQ(join({"C:\\Users\\x\\", "VellariTarnwickLauncher"}, '\\'), "C:\\Users\\x\\VellariTarnwickLauncher");
  EXPECT_EQ(join({"/home/u/", "", "share"}, '/'), "/home/u/share");
  EXPECT_EQ(join({"", ""}, '/'), "");
}

TEST(PathParts, DirAndBase) {
  EXPECT_EQ(dir("/opt/l/launcher", '/'), "/opt/l");
  EXPECT_EQ(dir("launcher", '/'), ".");
  EXPECT_EQ(dir("/launcher", '/'), "/");
  EXPECT_EQ(base("/opt/l/launcher", '/'), "launcher");
  EXPECT_EQ(base("launcher", '/'), "launcher");
}

}  // namespace
}  // namespace tarnwick::path
