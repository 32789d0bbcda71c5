#pragma once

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
void record(std::string_view message);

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
