#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

// What kind of failure ended an update pass, as the player is told it, and
// whether another pass could mend it.
namespace tarnwick::updater {

enum class FailureKind {
  disk,        // not enough space for the pass, or the disk filled up
  connection,  // the server could not be reached, or the line failed or stalled
  server,      // the server answered, but its answer or its files are broken or incomplete
  refused,     // the update was refused as not genuine: a signature, an older manifest, an unsafe path
  cannotWrite, // a file of the client cannot be written: permissions, a file held open
  other,
};

// The kind's name as the page and the log read it: "disk", "connection",
// "server", "refused", "write", "other".
std::string_view kindName(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::other;
  // True only where a later pass can succeed without anyone changing
  // anything: the line, a time-out, 5xx, 408 and 429.
  bool retry = false;
  // The HTTP status of a refused answer; 0 when none was seen.
  int status = 0;
  // The wait the server asked for (Retry-After), uncapped.
  std::optional<std::chrono::seconds> retryAfter;
};

// The kind of a pass's error, from its code and its text as the pass wrote it
// (the texts keep their formats, so the page reads the same kinds from them).
// `now`: to read a Retry-After given as a date.
Failure classifyFailure(const Error& e, std::chrono::system_clock::time_point now);

// A Retry-After value: delta-seconds or an HTTP date (IMF-fixdate), as the
// wait from `now` (0 for a date already past); none when unreadable.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The longest a server's Retry-After holds a retry back: a server asking for
// an hour would otherwise leave the player staring at "Retrying" for it.
inline constexpr std::chrono::seconds kRetryAfterCap{60};
// Each wait is stretched by up to this fraction, drawn per wait, so that
// launchers turned away together by a busy server do not come back together.
inline constexpr double kRetryJitter = 0.2;

// The wait before the next pass: the schedule's `scheduled`, or the server's
// Retry-After when longer (capped at kRetryAfterCap), stretched by
// `random` (in [0, 1)) times kRetryJitter.
std::chrono::milliseconds retryWait(std::chrono::milliseconds scheduled, const Failure& f, double random);

}  // namespace tarnwick::updater
