#include "core/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/error.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::log {
namespace {

TEST(Log, RecordsAreStampedLinesWithOneBreak) {
  std::vector<std::string> lines;
  {
    Capture cap([&](std::string_view l) { lines.emplace_back(l); });
    record("=== Launcher Closed ===");
    record("ends with a break\n");
    logf("Update attempt {} failed: {}", 2, Error("manifest http 500"));
    logln("Working directory:", "/tmp/x");
    logln("game closed before its window showed:", "<nil>");
    logf("Online={}", false);
  }
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
  }
  EXPECT_EQ(lines[0].substr(20), "=== Launcher Closed ===\n");
  EXPECT_EQ(lines[1].substr(20), "ends with a break\n");
  EXPECT_EQ(lines[2].substr(20), "Update attempt 2 failed: manifest http 500\n");
  EXPECT_EQ(lines[3].substr(20), "Working directory: /tmp/x\n");
  EXPECT_EQ(lines[4].substr(20), "game closed before its window showed: <nil>\n");
  EXPECT_EQ(lines[5].substr(20), "Online=false\n");
}

// Points the per-user data folder at a scratch folder and puts the log back afterwards.
class LogFileTest : public ::testing::Test {
 protected:
  LogFileTest() {
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_ = v;
    tarnwick::testing::setEnv("LOCALAPPDATA", dir_.path());
  }
  ~LogFileTest() override {
    resetForTesting();
    if (saved_)
      tarnwick::testing::setEnv("LOCALAPPDATA", *saved_);
    else
      tarnwick::testing::unsetEnv("LOCALAPPDATA");
  }
  std::string file(const char* name = "launcher.log") const {
    return (std::filesystem::path(dir_.path()) / "VellariTarnwickLauncher" / name).string();
  }
  static std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(tarnwick::testing::readFile(path));
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

  tarnwick::testing::ScratchDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(LogFileTest, ALogPastTheLimitAtStartUpBecomesTheOlderGeneration) {
  struct Case {
    std::size_t oldSize;
    bool rotated;
  };
  const Case cases[] = {{5000, false}, {10001, true}, {50000, true}};
  for (const auto& c : cases) {
    // The previous round's log is closed first: Windows keeps a folder with an open file in it.
    resetForTesting(10000);
    std::filesystem::remove_all(file(""));
    std::filesystem::create_directories(file(""));
    tarnwick::testing::writeFile(file(), std::string(c.oldSize, 'o'), std::filesystem::perms(0600));
    tarnwick::testing::writeFile(file("launcher.log.1"), "older", std::filesystem::perms(0600));
    initLogging();
    record("first of this run");
    if (c.rotated) {
      EXPECT_EQ(tarnwick::testing::readFile(file("launcher.log.1")), std::string(c.oldSize, 'o'));
      EXPECT_EQ(messages(file()), (std::vector<std::string>{"Log file path: " + file(), "first of this run"}));
    } else {
      EXPECT_EQ(tarnwick::testing::readFile(file("launcher.log.1")), "older");
      EXPECT_EQ(tarnwick::testing::readFile(file()).substr(0, c.oldSize), std::string(c.oldSize, 'o'));
    }
#ifndef _WIN32  // no permission bits there
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  }
}

TEST_F(LogFileTest, ALogThatPassesTheLimitWhileRunningRotatesAndKeepsEveryRecord) {
  resetForTesting(1000);
  initLogging();
  std::vector<std::string> want{"Log file path: " + file()};
  for (int i = 0; i < 40; ++i) {
    want.push_back(fmt::format("GetServerInfo: Response body: {} {}", i, std::string(40, 'b')));
    record(want.back());
  }
  // Every record is in one of the two generations, in order, and the current
  // file began when the older one passed the limit.
  auto older = messages(file("launcher.log.1"));
  auto current = messages(file());
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_GT(std::filesystem::file_size(file("launcher.log.1")), 1000u);
  EXPECT_LE(std::filesystem::file_size(file()), 1000u);
  // Only one older generation is kept, so the first records are gone by now.
  std::vector<std::string> got = older;
  got.insert(got.end(), current.begin(), current.end());
  ASSERT_LE(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.end() - static_cast<std::ptrdiff_t>(got.size())));
  EXPECT_EQ(got.back(), want.back());
}

// One flood of a record (a 16 MiB answer) used to pass the limit by itself
// and rotate away every earlier record, on every call.
TEST_F(LogFileTest, AnOversizedRecordIsCutAndRotatesNoHistoryAway) {
  resetForTesting(100 * 1024);
  initLogging();
  record("earlier history");
  const std::string flood = "GetServerInfo: Response body: " + std::string(1 << 20, 'f');
  for (int i = 0; i < 4; ++i) record(flood);
  record("later");

  EXPECT_FALSE(std::filesystem::exists(file("launcher.log.1")));
  const auto lines = messages(file());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "earlier history");
  for (int i = 2; i < 6; ++i) {
    EXPECT_LE(lines[i].size(), 17u * 1024) << i;
    EXPECT_TRUE(lines[i].starts_with("GetServerInfo: Response body: fff")) << i;
    EXPECT_TRUE(lines[i].ends_with(" more bytes not logged]")) << i;
  }
  EXPECT_EQ(lines[6], "later");
}

TEST(Log, AnExcerptCutsAtACharacterAndCountsWhatItLeftOut) {
  EXPECT_EQ(excerpt("short", 5), "short");
  EXPECT_EQ(excerpt("abcdef", 4), "abcd [2 more bytes not logged]");
  // "ż" is two bytes: never half of it.
  EXPECT_EQ(excerpt("ab\xc5\xbc", 3), "ab [2 more bytes not logged]");
  EXPECT_EQ(excerpt(std::string(10000, 'x')).size(), std::string_view(" [5904 more bytes not logged]").size() + 4096);
}

TEST_F(LogFileTest, ALogRotatedByAnotherLauncherIsOnlyReopened) {
  resetForTesting(1000);
  initLogging();
  // The other launcher moves the shared log aside and starts a fresh one.
  std::filesystem::rename(file(), file("launcher.log.1"));
  tarnwick::testing::writeFile(file(), "other launcher\n", std::filesystem::perms(0600));
  for (int i = 0; i < 20; ++i) record(fmt::format("record {} {}", i, std::string(40, 'r')));
  // Ours went on into the file it had open until it passed the limit, then
  // to the new log, which it did not move aside.
  auto older = messages(file("launcher.log.1"));
  auto current = messages(file());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(older.front(), "Log file path: " + file());
  EXPECT_EQ(tarnwick::testing::readFile(file()).substr(0, 15), "other launcher\n");
  EXPECT_EQ(older.size() + current.size(), 1u + 20u + 1u);
  EXPECT_EQ(current.back().substr(0, 9), "record 19");
}

}  // namespace
}  // namespace tarnwick::log
