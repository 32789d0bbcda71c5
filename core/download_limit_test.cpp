/*
 * Tests the download-limit file through read and write. Every malformed, negative or too-large
 * text reads as 0, and written values read back. A rejected write leaves the earlier value and no
 * temporary file behind.
 */
#include "core/download_limit.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/scratch.hpp"

namespace tarnwick::downloadlimit {
namespace {

using tarnwick::testing::ScratchDir;

// Writes the bytes exactly as given, with no line end added, so each case controls its own ending.
void put(const std::string& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

TEST(DownloadLimit, AnythingButOneNumberIsNoLimit) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"1000000\n", 1'000'000},
      {"0\n", 0},
      {"2500000", 2'500'000},      // no line end
      {"5000000\r\n", 5'000'000},  // edited on Windows
      {"", 0},
      {"-5\n", 0},
      {"12 MB\n", 0},
      {"99999999999999999999\n", 0},  // would overflow
      {"8000000001\n", 0},            // above the largest limit
      {"1\n2\n", 0},
      {"00000000000000000000000000000000000001\n", 0},  // longer than any number of ours
  };
  ScratchDir dir;
  // The same file is overwritten for each case, and the quoted text names the case that fails.
  for (const auto& c : cases) {
    put(dir / "limit", c.text);
    EXPECT_EQ(read(dir / "limit"), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(read(dir / "missing"), 0);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read(dir / "folder"), 0);
}

TEST(DownloadLimit, WrittenValuesReadBackAndOutOfRangeOnesChangeNothing) {
  ScratchDir dir;
  const std::string file = dir / "state/download-limit";  // the data folder may not exist yet
  ASSERT_TRUE(write(file, 2'000'000));
  EXPECT_EQ(read(file), 2'000'000);
  ASSERT_TRUE(write(file, 0));
  EXPECT_EQ(read(file), 0);
  ASSERT_TRUE(write(file, 5'000'000));
  // Both out-of-range writes must fail without touching the file, which still holds 5'000'000
  // afterwards.
  auto bad = write(file, -1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "download limit out of range: -1");
  EXPECT_FALSE(write(file, kMax + 1));
  EXPECT_EQ(read(file), 5'000'000);
  // No .tmp file may remain beside the target after the successful and failed writes.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

}  // namespace
}  // namespace tarnwick::downloadlimit
