#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tarnwick {

// The error value of every fallible operation. `text` is what the player's page
// and the log see; `cause` keeps a wrapped error reachable (the "%w" form) and
// `code` keeps the system's error number so callers can tell "not found" apart.
struct Error {
  std::string text;
  std::shared_ptr<const Error> cause;
  std::error_code code;
  // The answer's Retry-After header, when an HTTP answer that failed carried
  // one: the update driver waits as the server asks (within its own cap).
  std::string retryAfter;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  Error(std::string t, std::error_code c) : text(std::move(t)), code(c) {}

  // "%w": the new text already holds the cause's text; the cause stays attached.
  static Error wrap(std::string text, Error cause) {
    Error e(std::move(text));
    e.code = cause.code;
    e.retryAfter = cause.retryAfter;
    e.cause = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& what() const noexcept { return text; }
  bool isNotFound() const noexcept {
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<A>(args)...)));
}

// An error built from errno (or another system code), with the path it concerns.
Error systemError(int err, std::string_view what);

}  // namespace tarnwick

template <>
struct fmt::formatter<tarnwick::Error> : fmt::formatter<std::string_view> {
  auto format(const tarnwick::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
