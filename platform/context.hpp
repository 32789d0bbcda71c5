#pragma once

#include <chrono>
#include <memory>

namespace tarnwick {

namespace detail {
struct ContextState;
}

// A cancellation handle that requests and waits are bound to. The background
// context never ends; a CancelSource hands out contexts it can end.
class Context {
 public:
  static Context background() { return Context(); }

  bool done() const noexcept;
  // Sleeps for `d` unless the context ends first. True when the full time passed.
  bool sleepFor(std::chrono::nanoseconds d) const;

 private:
  friend class CancelSource;
  friend Context anyOf(const Context&, const Context&);
  Context() = default;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// A context that ends as soon as either `a` or `b` ends (at once when one
// already has): a request bound to it stops for whichever comes first.
Context anyOf(const Context& a, const Context& b);

class CancelSource {
 public:
  CancelSource();
  Context context() const;
  void cancel();

 private:
  std::shared_ptr<detail::ContextState> state_;
};

}  // namespace tarnwick
