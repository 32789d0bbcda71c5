/*
 * Sorts a failed update pass's error into a Failure: its kind, whether another pass could mend it,
 * the HTTP status seen and any Retry-After asked for. classifyFailure tries the error's code and
 * text in a fixed order, and the first match wins. An HTTP status goes through withStatus, the
 * only place a Retry-After is read. retryWait then turns a Failure and the schedule's wait into
 * the delay before the next pass.
 */
#include "updater/failure.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "updater/plan.hpp"

namespace tarnwick::updater {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool hasCode(const Error& e, std::initializer_list<std::errc> codes) {
  return std::ranges::any_of(codes, [&](std::errc c) { return e.code == c; });
}

// The status at the end of "manifest http 500", "download URL -> http 404",
// "index: http 503": the pass's texts for an answer it did not expect.
int statusAtEnd(std::string_view text) {
  constexpr std::string_view kHttp = "http ";
  if (text.size() < kHttp.size() + 3) return 0;
  const std::string_view digits = text.substr(text.size() - 3);
  const std::string_view before = text.substr(0, text.size() - 3);
  // The digits must follow "http " directly, and "http" must open the text or follow a space:
  // "manifest http 500" gives 500, while "xhttp 500" gives 0.
  if (!before.ends_with(kHttp)) return 0;
  const std::size_t at = before.size() - kHttp.size();
  if (at > 0 && before[at - 1] != ' ') return 0;
  int status = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  // Three characters that do not all parse, or a value below 100, read as no status; callers test
  // the 0 as false.
  if (ec != std::errc() || end != digits.data() + digits.size() || status < 100) return 0;
  return status;
}

// The n characters at position at, read as a decimal int, or -1 when they run past the end or do
// not all parse.
int digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  if (at + n > s.size()) return -1;
  auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
  return ec == std::errc() && end == s.data() + at + n ? v : -1;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form a server must send.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view s) {
  // Only the 29-character fixed form ending in " GMT" is read, with each field at a fixed offset:
  // day at 5, month at 8, year at 12, then hours, minutes and seconds at 17, 20 and 23.
  if (s.size() != 29 || s[3] != ',' || s.substr(25) != " GMT") return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::ranges::find(kMonths, s.substr(8, 3));
  const int day = digitsAt(s, 5, 2), year = digitsAt(s, 12, 4);
  const int h = digitsAt(s, 17, 2), m = digitsAt(s, 20, 2), sec = digitsAt(s, 23, 2);
  if (month == kMonths.end() || day < 1 || year < 0 || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // ok() turns away days the month lacks, so "32 Dec" gives nothing.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec);
}

// Every status is a server failure that is not retried, except 5xx and 429, which are retried, and
// 408, which is retried as a connection failure. A 404 with Retry-After "30" keeps retryAfter
// empty, since only retried statuses read it.
Failure withStatus(int status, const Error& e, std::chrono::system_clock::time_point now) {
  Failure f{FailureKind::server, false, status, std::nullopt};
  if (status >= 500 || status == 429) f.retry = true;
  if (status == 408) f = {FailureKind::connection, true, status, std::nullopt};
  if (f.retry && !e.retryAfter.empty()) f.retryAfter = parseRetryAfter(e.retryAfter, now);
  return f;
}

}  // namespace

// cannotWrite is named "write"; other, and any value outside the enumerators, ends at "other".
std::string_view kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::disk:
      return "disk";
    case FailureKind::connection:
      return "connection";
    case FailureKind::server:
      return "server";
    case FailureKind::refused:
      return "refused";
    case FailureKind::cannotWrite:
      return "write";
    case FailureKind::other:
      break;
  }
  return "other";
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // All digits are delta-seconds; anything else, "-5" or "1.5" included, must be a date.
  if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than any wait worth reading: the cap applies anyway.
    if (value.size() > 9) return std::chrono::seconds(999'999'999);
    // At most nine digits fit an int, so this parse cannot fail.
    return std::chrono::seconds(digitsAt(value, 0, value.size()));
  }
  auto at = httpDate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return std::chrono::seconds(0);
  // Rounded up, so a date 0.4 s ahead waits 1 s, not 0.
  return std::chrono::ceil<std::chrono::seconds>(*at - now);
}

Failure classifyFailure(const Error& e, std::chrono::system_clock::time_point now) {
  const std::string_view text = e.text;
  // The disk and the client's files first: their codes hold whatever the wording.
  bool full = hasCode(e, {std::errc::no_space_on_device}) || text.starts_with("not enough disk space:");
#ifdef EDQUOT
  full = full || e.code == std::error_code(EDQUOT, std::generic_category());  // a quota is this player's disk
#endif
  if (full)
    return {FailureKind::disk};
  if (hasCode(e, {std::errc::permission_denied, std::errc::operation_not_permitted,
                  std::errc::read_only_file_system, std::errc::text_file_busy, std::errc::device_or_resource_busy}) ||
      text.starts_with("failed to replace ") ||
      (text.starts_with("temporary file ") && text.ends_with(" is a folder that is not empty")))
    return {FailureKind::cannotWrite};
  // A manifest whose entries cannot make a client: another pass gets the same one.
  if (e.code == manifestRefused()) return {FailureKind::server};
  // Only a retryable cause decides. A cause ending "http 404" classifies as a server failure that
  // is not retried, so the whole error stays refused, without its status.
  if (contains(text, " signature is not valid")) {
    // The signature could not be fetched because of the line or a busy
    // server: that mends like any other fetch.
    if (e.cause)
      if (Failure c = classifyFailure(*e.cause, now); c.retry) return c;
    return {FailureKind::refused};
  }
  if (text.starts_with("unsafe manifest path: ") || text == "manifest is older than the one already installed" ||
      text == "manifest has no signed_at")
    return {FailureKind::refused};
  // This comes ahead of the "Get "" and "download " prefixes, so a status ending either text is
  // kept and decides the retry.
  if (const int status = statusAtEnd(text)) return withStatus(status, e, now);
  if (text.starts_with("Get \"")) {
    // The address itself is refused: no later pass is let through either.
    if (contains(text, "\": refused redirect to ") || contains(text, "\": unsupported protocol scheme ") ||
        contains(text, "\": stopped after "))
      return {FailureKind::server};
    return {FailureKind::connection, true};
  }
  if (text.starts_with("downloads timed out:")) return {FailureKind::connection, true};
  // Unreadable JSON, checksum mismatches and download texts with no status end here as server
  // failures that are not retried.
  if (text.starts_with("json: ") || text.starts_with("checksum mismatch for ") || text.starts_with("download ") ||
      text.starts_with("http: response body larger than "))
    return {FailureKind::server};
  return {FailureKind::other};
}

// The server's Retry-After, capped at kRetryAfterCap, replaces the schedule only when it is
// longer. The result grows by the clamped random times kRetryJitter, rounded to the millisecond.
// With 5 s scheduled, 30 s asked and random 0.5: base 30000 ms, stretch 0.1, wait 33000 ms.
std::chrono::milliseconds retryWait(std::chrono::milliseconds scheduled, const Failure& f, double random) {
  std::chrono::milliseconds base = scheduled;
  if (f.retryAfter) base = std::max(base, std::chrono::milliseconds(std::min(*f.retryAfter, kRetryAfterCap)));
  const double stretch = std::clamp(random, 0.0, 1.0) * kRetryJitter;
  return base + std::chrono::milliseconds(std::llround(static_cast<double>(base.count()) * stretch));
}

}  // namespace tarnwick::updater
