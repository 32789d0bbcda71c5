/*
 * Checks sha256File on fixed contents with known digests, on contents spanning several 64 KiB read
 * buffers, and on paths that are missing or are folders; sameDigest must accept a change of letter
 * case only.
 */
#include <gtest/gtest.h>

#include "updater/digest.hpp"
#include "updater/download.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::TempDir;

TEST(Sha256File, DigestsKnownContents) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    testing::writeFile(dir / "f", c.content);
    auto d = sha256File(dir / "f");
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->hex, c.hex);
    EXPECT_EQ(d->bytes, static_cast<std::int64_t>(c.content.size()));
  }
}

TEST(Sha256File, LargerThanOneBufferMatchesTheStreamedDigest) {
  TempDir dir;
  // Three full buffers plus a final read of 17 bytes.
  std::string content = testing::pattern(3 * 65536 + 17);
  testing::writeFile(dir / "f", content);
  auto d = sha256File(dir / "f");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hex, testing::sha256Hex(content));
}

TEST(Sha256File, FailsOnMissingFilesAndFolders) {
  TempDir dir;
  // A folder opens or reads with an error, as a missing file does.
  for (const std::string& p : {dir / "missing", dir.path()}) {
    auto d = sha256File(p);
    ASSERT_FALSE(d) << p;
    EXPECT_FALSE(d.error().text.empty());
  }
  // The thread's digest state is fresh again after a failure.
  testing::writeFile(dir / "f", "abc");
  // Fresh state gives the same digest of "abc" as in the first test.
  EXPECT_EQ(sha256File(dir / "f")->hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SameDigest, IgnoresLetterCaseButNothingElse) {
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = d;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sameDigest(d, upper));
  // Nothing is trimmed: trailing whitespace, a missing digit or an empty string all differ.
  EXPECT_FALSE(sameDigest(d, d + " "));
  EXPECT_FALSE(sameDigest(d, d + "\n"));
  EXPECT_FALSE(sameDigest(d, ""));
  EXPECT_FALSE(sameDigest(d, d.substr(1)));
}

}  // namespace
}  // namespace tarnwick::updater
