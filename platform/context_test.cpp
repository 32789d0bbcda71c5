#include "platform/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick {
namespace {

TEST(Context, BackgroundNeverEnds) {
  auto ctx = Context::background();
  EXPECT_FALSE(ctx.done());
  EXPECT_TRUE(ctx.sleepFor(std::chrono::milliseconds(1)));
}

TEST(Context, CancelEndsAWaitEarly) {
  CancelSource src;
  auto ctx = src.context();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    src.cancel();
  });
  EXPECT_FALSE(ctx.sleepFor(std::chrono::seconds(30)));
  EXPECT_TRUE(ctx.done());
  t.join();
}

}  // namespace
}  // namespace tarnwick
