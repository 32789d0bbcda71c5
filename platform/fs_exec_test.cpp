/*
 * Tests makeExecutableLikeReadable on POSIX by writing files with set modes and comparing their
 * lstat permission bits afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::fs {
namespace {

using tarnwick::testing::ScratchDir;
using std::filesystem::perms;

unsigned modeOf(const std::string& p) {
  struct ::stat st{};
  // 0xFFFF can never equal a 07777-masked mode, so a missing file fails every comparison.
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

TEST(MakeExecutableLikeReadable, AddsExecuteWhereReadIs) {
  struct Case {
    unsigned before, after;
  };
  // For example, 0640 has owner and group read, so owner and group execute are added: 0640 becomes
  // 0750.
  const Case cases[] = {
      {0644, 0755}, {0664, 0775}, {0600, 0700}, {0640, 0750}, {0604, 0705}, {0400, 0500},
      {0755, 0755},  // already executable: untouched
      {0200, 0200},  // write-only: nothing to mirror
      {04644, 04755},  // other mode bits stay
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string f = dir / "client";
    std::filesystem::remove(f);
    tarnwick::testing::writeFile(f, "x", perms(c.before));
    // Success is required only when the owner can read the file. Otherwise the test requires only
    // that the mode is unchanged.
    if (c.before & 0400) {
      EXPECT_TRUE(makeExecutableLikeReadable(f));
    } else {
      (void)makeExecutableLikeReadable(f);  // unreadable to its owner: may fail, must not change
    }
    EXPECT_EQ(modeOf(f), c.after) << std::oct << c.before;
  }
}

TEST(MakeExecutableLikeReadable, LeavesFoldersAndLinkTargetsAlone) {
  ScratchDir dir;
  const std::string sub = dir / "Tarnwick";
  std::filesystem::create_directory(sub);
  std::filesystem::permissions(sub, perms(0744));
  // A folder is no failure, but its 0744 stays as it was.
  EXPECT_TRUE(makeExecutableLikeReadable(sub));
  EXPECT_EQ(modeOf(sub), 0744u);

  const std::string target = dir / "target";
  tarnwick::testing::writeFile(target, "x", perms(0644));
  std::filesystem::create_symlink(target, dir / "link");
  // A link is refused, and the target it points to keeps 0644.
  EXPECT_FALSE(makeExecutableLikeReadable(dir / "link"));
  EXPECT_EQ(modeOf(target), 0644u);

  auto missing = makeExecutableLikeReadable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

}  // namespace
}  // namespace tarnwick::fs
