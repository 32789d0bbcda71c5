#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

struct Scheduling {
  int policy = 0;
  int level = 0;  // nice on Linux, the thread priority on Windows
};

Scheduling current() {
#ifdef _WIN32
  return {0, ::GetThreadPriority(::GetCurrentThread())};
#else
  return {::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
#endif
}

TEST(YieldToInteractive, LowersTheCallingThreadAndNoOther) {
  const Scheduling before = current();
  Scheduling inside;
  Scheduling sibling;
  std::thread([&] {
    thread::yieldToInteractive();
    inside = current();
    // Started after the call: on Linux it inherits the lowered scheduling.
    std::thread([&] { sibling = current(); }).join();
  }).join();
  const Scheduling after = current();

#ifdef _WIN32
  EXPECT_EQ(inside.level, THREAD_PRIORITY_BELOW_NORMAL);
#else
  EXPECT_EQ(inside.policy, SCHED_BATCH);
  // A process started at a nice above 10 cannot come back to it unprivileged.
  EXPECT_GE(inside.level, 10);
  EXPECT_EQ(sibling.policy, SCHED_BATCH);
  EXPECT_EQ(sibling.level, inside.level);
#endif
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.level, before.level);
}

}  // namespace
}  // namespace tarnwick
