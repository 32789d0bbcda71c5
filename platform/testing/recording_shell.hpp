#pragma once

// A stand-in for the desktop shell's context that records what the host asks
// of it: every event with its value, the addresses it opens, quit requests.
// Test code only.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace tarnwick::testing {

class RecordingShell : public shell::ShellContext {
 public:
  Context context() const override { return cancel_.context(); }
  void emit(std::string_view event, nlohmann::json value) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(value));
  }
  void openURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
  }

  // Ends the context, as a shell that shuts down would.
  void cancel() { cancel_.cancel(); }

  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The values sent on one event, in order.
  std::vector<nlohmann::json> sent(std::string_view event) const {
    std::vector<nlohmann::json> out;
    for (auto& [e, v] : events())
      if (e == event) out.push_back(v);
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (auto& v : sent("update:status")) out.push_back(v.get<std::string>());
    return out;
  }
  // The numbers sent on a progress event, in order.
  std::vector<double> values(std::string_view event) const {
    std::vector<double> out;
    for (auto& v : sent(event)) out.push_back(v.get<double>());
    return out;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  int quits() const {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  CancelSource cancel_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> opened_;
  int quits_ = 0;
};

}  // namespace tarnwick::testing
