#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/instance.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::instance {
namespace {

TEST(InstanceKey, NamesTheFolderNotItsSpelling) {
  const std::string a = keyFor("/opt/games/tarnwick");
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(keyFor("/opt/games/tarnwick/"), a);
  EXPECT_NE(keyFor("/opt/games/tarnwick2"), a);
  EXPECT_NE(keyFor("/opt/games"), a);
#ifdef _WIN32
  EXPECT_EQ(keyFor(R"(C:\Games\Tarnwick\)"), keyFor(R"(c:\games\tarnwick)"));
#else
  EXPECT_NE(keyFor("/opt/Games/tarnwick"), a);
#endif
}

TEST(InstanceRequest, TravelsAsOneLine) {
  for (Request r : {Request::Present, Request::Close}) EXPECT_EQ(parseRequest(requestLine(r)), r);
  for (std::string_view bad : {"", "present", "close", "present\nclose\n", "PRESENT\n", "quit\n"}) {
    EXPECT_FALSE(parseRequest(bad)) << bad;
  }
}

TEST(InstanceRuntimeDir, IsTheSessionsOrAPrivateOneInTmp) {
  EXPECT_EQ(runtimeDirFrom("/run/user/1000", 1000), "/run/user/1000");
  EXPECT_EQ(runtimeDirFrom("", 1000), "/tmp/vellari-tarnwick-1000");
  EXPECT_EQ(runtimeDirFrom(std::nullopt, 42), "/tmp/vellari-tarnwick-42");
}

#ifndef _WIN32
// The lock and the socket live in XDG_RUNTIME_DIR, here a scratch folder.
class InstanceClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  // Waits for a handler that runs on the claim's thread (bounded, never a verdict on time).
  static bool eventually(const std::atomic<int>& n, int want) {
    for (int i = 0; i < 500 && n.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n.load() == want;
  }
  tarnwick::testing::ScratchDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(InstanceClaim, ASecondStartHandsOverAndTheFirstHearsIt) {
  std::atomic<int> presented = 0, closed = 0;
  auto first = claim("k1", "/f", Request::Present, {.present = [&] { ++presented; }, .close = [&] { ++closed; }});
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(*first) << "the first start was not first";

  auto second = claim("k1", "/f", Request::Present, {.present = [] { ADD_FAILURE() << "the second was asked"; }});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(*second) << "a second start claimed the place beside the first";
  EXPECT_TRUE(eventually(presented, 1));

  auto installer = claim("k1", "/f", Request::Close, {});
  ASSERT_TRUE(installer) << installer.error().text;
  EXPECT_FALSE(*installer);
  EXPECT_TRUE(eventually(closed, 1));
  EXPECT_EQ(presented.load(), 1);

  // Another folder's launcher is no concern of this one.
  auto other = claim("k2", "/g", Request::Present, {});
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_TRUE(*other);

  // Once the first lets go (before a successor starts), the next start is first.
  first->reset();
  auto next = claim("k1", "/f", Request::Present, {});
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE(*next);
}

// A launcher that crashed leaves its lock file and socket behind; neither blocks.
TEST_F(InstanceClaim, AStaleLockAndSocketNeverBlock) {
  const auto base = std::filesystem::path(dir_.path()) / "vellari-tarnwick-k3";
  std::ofstream(base.string() + ".lock") << "12345\n";
  std::ofstream(base.string() + ".sock") << "not a socket";
  std::atomic<int> presented = 0;
  auto first = claim("k3", "/f", Request::Present, {.present = [&] { ++presented; }});
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(*first);
  auto second = claim("k3", "/f", Request::Present, {});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(*second);
  EXPECT_TRUE(eventually(presented, 1));
}

// A folder others may enter is refused: whoever reaches the socket could ask.
TEST_F(InstanceClaim, RefusesAFolderOthersCanReach) {
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all, std::filesystem::perm_options::replace);
  auto c = claim("k4", "/f", Request::Present, {});
  EXPECT_FALSE(c);
}
#endif

}  // namespace
}  // namespace tarnwick::instance
