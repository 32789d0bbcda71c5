/*
 * Holds what both HTTP backends share: the process-wide Limits, body reading under a byte cap, the
 * Range and conditional header text, the status error that keeps Retry-After, and pieces of error
 * texts. readAll is readInto into a fresh string.
 */
#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/http_internal.hpp"
#include "platform/strings.hpp"

namespace tarnwick::http {

Limits& limits() {
  static Limits l;
  return l;
}

Status Response::readInto(std::string& out, std::size_t limit) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::size_t start = out.size();
  // Reserves only when a length is declared and the body is not decompressed (only then does
  // Content-Length match the bytes read), and never more than limit + 1.
  if (auto n = contentLength(); n && *n > 0 && !decompressed())
    out.reserve(start + std::min<std::size_t>(static_cast<std::size_t>(*n), limit) + 1);
  for (;;) {
    const std::size_t have = out.size();
    // One byte past the limit is enough to know the body is too large.
    const std::size_t left = limit - (have - start);
    // Example: limit 100 with nothing read gives left 100 and room 101; receiving all 101 proves
    // the body too large. Far from the limit, reads go in 64 KiB chunks.
    const std::size_t room = left >= kChunk ? kChunk : left + 1;
    out.resize(have + room);
    auto r = read(std::span<char>(out.data() + have, room));
    // Shrinks to the bytes actually read before checking for an error, so on failure `out` holds
    // only real data.
    out.resize(have + (r ? *r : 0));
    if (!r) return fail(r.error());
    if (*r == 0) return {};
    if (out.size() - start > limit) {
      // The body is cut back to exactly `limit` bytes before the failure is returned.
      out.resize(start + limit);
      return failf("http: response body larger than {}", text::describeSize(limit));
    }
  }
}

std::string RequestOptions::rangeText() const {
  // rangeFrom 100 and rangeTo 199 give "100-199"; rangeTo -1 gives "100-".
  return rangeTo >= rangeFrom ? fmt::format("{}-{}", rangeFrom, rangeTo) : fmt::format("{}-", rangeFrom);
}

std::string RequestOptions::conditionalLines() const {
  std::string out;
  const auto add = [&](std::string_view name, const std::string& value) {
    // A value with CR, LF or NUL is dropped, so it can never split into extra header lines.
    if (value.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return;
    out.append(name).append(": ").append(value).append("\r\n");
  };
  add("If-None-Match", ifNoneMatch);
  add("If-Modified-Since", ifModifiedSince);
  return out;
}

Result<std::string> Response::readAll(std::size_t limit) {
  std::string out;
  if (auto st = readInto(out, limit); !st) return fail(st.error());
  return out;
}

Error statusError(std::string text, const Response& r) {
  Error e(std::move(text));
  e.retryAfter = r.header("Retry-After");
  return e;
}

}  // namespace tarnwick::http

namespace tarnwick::http::detail {

std::string describeDuration(std::chrono::milliseconds d) {
  // 60000 ms gives "60 s"; 1500 ms gives "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string lowerScheme(std::string_view url) {
  auto p = url.find(':');
  return p == std::string_view::npos ? std::string() : text::toLowerAscii(url.substr(0, p));
}

std::string emptyLocationText(std::string_view quotedURL, int code) {
  return fmt::format("Get {}: http {} redirect with an empty Location", quotedURL, code);
}

}  // namespace tarnwick::http::detail
