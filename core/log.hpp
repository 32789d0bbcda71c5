#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process-wide launcher log: one record per line, "YYYY/MM/DD HH:MM:SS message".
namespace tarnwick::log {

// Opens launcher.log in the per-user data folder and sends every later record
// there. Reports nothing; on failure records keep going to standard error.
// A log that has passed 5 MiB, at start-up or after a record, becomes
// launcher.log.1 (replacing the older one) and a fresh launcher.log begins.
void initLogging();

// Writes one record (a line break is added unless the message ends with one).
// A message past kMaxRecord bytes is cut there and says how much was left out.
void record(std::string_view message);

// 16 KiB: a few times the longest record the launcher writes of its own
// (an error with its causes); one record can never rotate the log's history
// away.
inline constexpr std::size_t kMaxRecord = 16 * 1024;
// 4 KiB: every status answer a real server sends (some 0.5 KB) whole, and a
// flood (16 MiB from a small gzip) costs the log no more than this.
inline constexpr std::size_t kAnswerExcerpt = 4 * 1024;

// The first `limit` bytes of a server's answer for the log (cut at a UTF-8
// character's start), and how many bytes were left out.
std::string excerpt(std::string_view text, std::size_t limit = kAnswerExcerpt);

// A formatted record: fmt's "{}" fills in order; an Error prints its text, a bool true/false.
template <class... A>
void logf(fmt::format_string<A...> f, A&&... args) {
  record(fmt::format(f, std::forward<A>(args)...));
}

// A list record: values in their natural form separated by single blanks.
template <class... A>
void logln(A&&... values) {
  std::string msg;
  ((msg += (msg.empty() ? "" : " "), msg += fmt::format("{}", std::forward<A>(values))), ...);
  record(msg);
}

// Tests: route every record (already stamped) to `sink` until the object dies.
class Capture {
 public:
  explicit Capture(std::function<void(std::string_view line)> sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// Tests: forget the log file so initLogging can run again; the log rotates
// past `rotateSize` bytes (0: the real 5 MiB).
void resetForTesting(std::int64_t rotateSize = 0);

}  // namespace tarnwick::log
