#pragma once

#include <atomic>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/gate.hpp"
#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace tarnwick {

// What every subsystem shares of the application object: the App context that
// the shell hands to startup, the self-update gate, and where the update pass
// prints its diagnostic lines.
class AppCore {
 public:
  AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Stores the App context; set once, before the self-update task starts.
  void setContext(shell::ShellContext* ctx) { ctx_.store(ctx, std::memory_order_release); }
  // The App context, or null before startup. A reader sees none or all of it.
  shell::ShellContext* ctx() const { return ctx_.load(std::memory_order_acquire); }

  // The App context's cancellation, or a background context before startup.
  Context safeCtx() const {
    auto* c = ctx();
    return c ? c->context() : Context::background();
  }

  // Sends an event to the page; dropped without trace while there is no App context.
  void emit(std::string_view event, nlohmann::json value) const {
    if (auto* c = ctx()) c->emit(event, std::move(value));
  }

  Gate& selfUpdateDone() { return selfUpdateDone_; }

  // The update pass's diagnostic lines go here (standard output by default).
  std::FILE* diagOut() const { return diag_.load(std::memory_order_relaxed); }
  void setDiagOut(std::FILE* f) { diag_.store(f, std::memory_order_relaxed); }

 private:
  std::atomic<shell::ShellContext*> ctx_{nullptr};
  Gate selfUpdateDone_;
  std::atomic<std::FILE*> diag_{stdout};
};

}  // namespace tarnwick
