/*
 * Checks that a Gate holds four waiting threads until close releases them all, and that a wait
 * after closing returns at once.
 */
#include "core/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(Gate, ReleasesEveryWaiterAndLaterWaitsReturnAtOnce) {
  Gate gate;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] {
    gate.wait();
    ++released;
  });
  // The pause gives the waiters time to block, and none may have passed before close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released.load(), 0);
  gate.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  gate.wait();  // after closing: returns at once
  EXPECT_TRUE(gate.isClosed());
}

}  // namespace
}  // namespace tarnwick
