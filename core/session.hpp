#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace tarnwick {

// Sends one value to the page's subscribers of `event`. Any thread.
using EventSink = std::function<void(std::string_view event, nlohmann::json value)>;

// What a call into a subsystem needs of the running launcher: the context its
// requests and waits are bound to, and where its events go. Before the window
// runs (and in tests that do not look) the context never ends and events are
// dropped.
struct Session {
  Context ctx = Context::background();
  EventSink events;

  void emit(std::string_view event, nlohmann::json value) const {
    if (events) events(event, std::move(value));
  }

  // A session bound to a shell's context, its events going to that shell.
  static Session of(shell::ShellContext& shell) {
    return Session{shell.context(), [&shell](std::string_view e, nlohmann::json v) { shell.emit(e, std::move(v)); }};
  }
};

}  // namespace tarnwick
