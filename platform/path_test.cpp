/*
 * Table tests pin down how clean treats both separators, how join skips empty elements, and where
 * dir and base cut a path. Each call passes its separator explicitly, so the same expectations
 * hold whichever platform runs them.
 */
#include "platform/path.hpp"

#include <gtest/gtest.h>

namespace tarnwick::path {
namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

// The ".." cases show both rules: a relative path keeps surplus ".." elements, and a rooted one
// drops them at the root.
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

TEST(PathClean, OnWindowsTakesBothSlashesAndWritesBackslashes) {
  const CleanCase cases[] = {
      {R"(C:\a/b\\c/)", R"(C:\a\b\c)"},
      {"a/./b/../c", R"(a\c)"},
      {"/tmp/x", R"(\tmp\x)"},
      {R"(\)", R"(\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in, '\\'), c.out) << c.in;
  // dir cuts at the last slash of either kind, then clean rewrites the remaining "/" as "\\".
  EXPECT_EQ(dir(R"(C:\dir/sub/file.bin)", '\\'), R"(C:\dir\sub)");
  EXPECT_EQ(base(R"(C:\dir/sub/file.bin)", '\\'), "file.bin");
  EXPECT_EQ(join({R"(C:\Users\x/)", "client"}, '\\'), R"(C:\Users\x\client)");
}

TEST(PathJoin, SkipsEmptyElementsAndCleans) {
  // A leading empty element adds no separator, so the result stays relative instead of gaining a
  // root.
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
