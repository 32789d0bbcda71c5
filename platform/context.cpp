/*
 * Implements cancellable contexts. A null state is the background context, which never ends; every
 * other context shares a ContextState holding a cancelled flag, a condition variable for sleepers
 * and weak links to the contexts anyOf made from it. CancelSource owns one state and ends it
 * through cancelState, which sets the flag once, wakes every sleeper and then ends each follower
 * that still exists.
 */
#include "platform/context.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {
namespace detail {
struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  // Contexts made by anyOf from this one: they end when it does.
  std::vector<std::weak_ptr<ContextState>> followers;
};

namespace {
void cancelState(const std::shared_ptr<ContextState>& s) {
  // Followers are taken out under the lock and ended after it is released, so the recursion never
  // holds two states' mutexes at once.
  std::vector<std::weak_ptr<ContextState>> followers;
  {
    std::lock_guard lock(s->mu);
    // A repeated cancel returns here, so each state wakes its sleepers and passes the end on at
    // most once.
    if (s->cancelled) return;
    s->cancelled = true;
    followers.swap(s->followers);
  }
  s->cv.notify_all();
  for (const auto& f : followers)
    if (auto live = f.lock()) cancelState(live);
}
}  // namespace
}  // namespace detail

Context anyOf(const Context& a, const Context& b) {
  auto state = std::make_shared<detail::ContextState>();
  bool ended = false;
  for (const Context* parent : {&a, &b}) {
    if (!parent->state_) continue;  // the background context never ends
    std::lock_guard lock(parent->state_->mu);
    if (parent->state_->cancelled) {
      ended = true;
      continue;
    }
    auto& followers = parent->state_->followers;
    // A long-lived context (the App's) gains one follower a pass: the ended ones go.
    std::erase_if(followers, [](const std::weak_ptr<detail::ContextState>& f) { return f.expired(); });
    followers.push_back(state);
  }
  // An already-ended parent is handled only after the loop, once no parent lock is held: the new
  // context starts out ended.
  if (ended) detail::cancelState(state);
  return Context(state);
}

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
  // wait_for with a predicate returns true when it stopped because of cancellation; negated, true
  // means the whole duration passed.
  return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

CancelSource::CancelSource() : state_(std::make_shared<detail::ContextState>()) {}
Context CancelSource::context() const { return Context(state_); }
void CancelSource::cancel() { detail::cancelState(state_); }

}  // namespace tarnwick
