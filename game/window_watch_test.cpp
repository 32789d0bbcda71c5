// The window watch against a real X server (the test command runs these
// under Xvfb, without a window manager).

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/testing/scratch.hpp"
#include "platform/windows.hpp"

namespace tarnwick::windows {
namespace {

using tarnwick::testing::ScratchDir;
using tarnwick::testing::waitFor;
using namespace std::chrono_literals;

// The fixture in one mode, running until the test ends.
class Fixture {
 public:
  explicit Fixture(const std::string& mode) {
    std::vector<std::string> args = {mode};
    if (mode == "window") args.push_back("0");  // no delay
    args.insert(args.end(), {"20000", dir_ / "pid"});
    auto c = process::start({.program = TARNWICK_WINDOW_FIXTURE, .args = args});
    if (c) child_ = std::move(*c);
  }
  ~Fixture() {
    if (!child_) return;
    ::kill(static_cast<pid_t>(child_->pid()), SIGKILL);
    (void)child_->wait();
  }
  // True once its window exists on the server.
  bool ready() {
    return child_ && waitFor([&] { return std::filesystem::exists(dir_ / "pid"); }, 10s);
  }
  long pid() const { return child_->pid(); }
  void end() {
    ::kill(static_cast<pid_t>(child_->pid()), SIGKILL);
    (void)child_->wait();
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<process::Child> child_;
};

class WindowWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  }
};

TEST_F(WindowWatch, SeesAMappedWindowOfAProcessThatNeverSetsNetWmPid) {
  Fixture game("window");
  ASSERT_TRUE(game.ready());
  // Without a window manager the window is viewable as soon as it is mapped.
  EXPECT_TRUE(hasVisibleWindow(game.pid()));
  EXPECT_FALSE(hasVisibleWindow(static_cast<long>(::getpid())));
  EXPECT_FALSE(hasVisibleWindow(game.pid() + 100000));
  game.end();
  EXPECT_FALSE(hasVisibleWindow(game.pid()));
}

TEST_F(WindowWatch, IgnoresAWindowThatWasNeverShown) {
  Fixture game("unmapped");
  ASSERT_TRUE(game.ready());
  EXPECT_FALSE(hasVisibleWindow(game.pid()));
}

TEST_F(WindowWatch, CountsAMinimisedWindow) {
  Fixture game("iconic");
  ASSERT_TRUE(game.ready());
  EXPECT_TRUE(hasVisibleWindow(game.pid()));
}

TEST_F(WindowWatch, RepeatedChecksLeaveNothingBehind) {
  Fixture game("window");
  ASSERT_TRUE(game.ready());
  auto fds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = fds();
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(hasVisibleWindow(game.pid()));
  EXPECT_EQ(fds(), before);
}

}  // namespace
}  // namespace tarnwick::windows
