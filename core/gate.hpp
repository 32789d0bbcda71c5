#pragma once

#include <condition_variable>
#include <mutex>

namespace tarnwick {

// A one-shot signal without a value: closed once, and every wait, present or
// later, returns once it is closed.
class Gate {
 public:
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }
  bool isClosed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace tarnwick
