#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "platform/error.hpp"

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

}  // namespace
}  // namespace tarnwick::log
