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

// Whichever of the two ends first ends the joined context, also a wait on it
// and a context joined from it in turn.
TEST(Context, AnyOfEndsWithEitherOne) {
  struct Case {
    const char* name;
    int cancelFirst;   // which source ends before the join is made (-1: none)
    int cancelLater;   // which ends after it (-1: none)
    bool done;
  };
  const Case cases[] = {
      {"neither", -1, -1, false},
      {"the first, later", -1, 0, true},
      {"the second, later", -1, 1, true},
      {"the first, already", 0, -1, true},
      {"the second, already", 1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancelSource src[2];
    if (c.cancelFirst >= 0) src[c.cancelFirst].cancel();
    const Context joined = anyOf(src[0].context(), src[1].context());
    const Context again = anyOf(joined, Context::background());
    std::thread t;
    if (c.cancelLater >= 0) {
      t = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        src[c.cancelLater].cancel();
      });
      EXPECT_FALSE(again.sleepFor(std::chrono::seconds(30)));
      t.join();
    }
    EXPECT_EQ(joined.done(), c.done);
    EXPECT_EQ(again.done(), c.done);
  }
  EXPECT_FALSE(anyOf(Context::background(), Context::background()).done());
}

}  // namespace
}  // namespace tarnwick
