#pragma once

// Bytes held in memory, read by the caller exactly as it reads a live body:
// a verified document handed on, or a kept copy used after a 304.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "platform/http.hpp"

namespace tarnwick::updater {

class BytesBody final : public http::Response {
 public:
  BytesBody(std::string body, std::string url) : body_(std::move(body)), url_(std::move(url)) {}
  int status() const override { return 200; }
  std::optional<std::int64_t> contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  bool decompressed() const override { return false; }
  std::string effectiveURL() const override { return url_; }
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), body_.size() - pos_);
    std::memcpy(buf.data(), body_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Back to the first byte, for the next reader.
  void rewind() { pos_ = 0; }

 private:
  std::string body_;
  std::string url_;
  std::size_t pos_ = 0;
};

}  // namespace tarnwick::updater
