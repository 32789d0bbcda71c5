#include "platform/context.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace detail {
struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
};
}  // namespace detail

bool Context::done() const noexcept {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

bool Context::sleepFor(std::chrono::nanoseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::unique_lock lock(state_->mu);
  return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

CancelSource::CancelSource() : state_(std::make_shared<detail::ContextState>()) {}
Context CancelSource::context() const { return Context(state_); }
void CancelSource::cancel() {
  {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
  }
  state_->cv.notify_all();
}

}  // namespace tarnwick
