#pragma once

// Shared fixtures of the self-update tests: a fake shell and a log recorder.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "platform/http.hpp"
#include "platform/shell.hpp"
#include "platform/testing/recording_shell.hpp"

namespace tarnwick::selfupdate::testing {

// A response whose body comes from memory, a few bytes per read so that a
// reader that stops after the first value is seen to stop.
class FakeResponse : public http::Response {
 public:
  FakeResponse(int status, std::string body) : status_(status), body_(std::move(body)) {}
  int status() const override { return status_; }
  std::optional<std::int64_t> contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  bool decompressed() const override { return false; }
  std::string effectiveURL() const override { return "http://127.0.0.1/client/launcher.php"; }
  Result<std::size_t> read(std::span<char> buf) override {
    std::size_t n = std::min({buf.size(), body_.size() - pos_, std::size_t{7}});
    std::memcpy(buf.data(), body_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  int status_;
  std::string body_;
  std::size_t pos_ = 0;
};

using FakeShell = tarnwick::testing::RecordingShell;

// Collects the log's messages without their time stamps and line breaks.
// One at a time: the log has a single capture.
class LogRecorder {
 public:
  LogRecorder()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          std::string_view msg = line.substr(20);  // "YYYY/MM/DD HH:MM:SS "
          if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
          lines_.emplace_back(msg);
        }) {}
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  log::Capture capture_;
};

}  // namespace tarnwick::selfupdate::testing
