/*
 * Checks that the embedded file table lists exactly the fixture's four files in path order, and
 * that each entry's bytes equal the file of the same relative path under EMBED_FIXTURE on disk.
 */
#include "platform/webassets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/scratch.hpp"

namespace {

using tarnwick::testing::readFile;

TEST(WebAssets, CarryEveryFileByteForByteSortedByPath) {
  auto files = tarnwick::webassets::files();
  std::vector<std::string> paths;
  for (const auto& f : files) paths.emplace_back(f.path);
  const std::vector<std::string> want = {"assets/bytes.bin", "assets/empty.txt", "assets/sub/nested.css",
                                         "index.html"};
  ASSERT_EQ(paths, want);
  for (const auto& f : files) {
    const std::string onDisk = readFile(std::filesystem::path(EMBED_FIXTURE) / std::string(f.path));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data.data()), f.data.size()), onDisk) << f.path;
  }
  // After the sorted-order assert, index 0 is assets/bytes.bin and index 1 is assets/empty.txt, so
  // a zero-length entry must be carried too.
  EXPECT_EQ(files[0].data.size(), 768u);  // every byte value, NUL included
  EXPECT_EQ(files[1].data.size(), 0u);
}

}  // namespace
