/*
 * Checks the classifier, the Retry-After reader and the retry wait directly, each against a table
 * of cases run in a loop. A fixed clock makes dates in Retry-After values give exact waits. The
 * error helpers build errors the way a pass would: with a code, with a Retry-After header, or
 * wrapped under a signature text with its cause kept.
 */
#include <gtest/gtest.h>

#include "updater/failure.hpp"
#include "updater/plan.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using std::chrono::system_clock;

// Thu, 17 Dec 2026 23:00:00 GMT
const system_clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 23h;

// An error whose code is the generic code for c, so the code, not the wording, decides the kind.
Error withCode(std::string text, std::errc c) { return Error(std::move(text), std::make_error_code(c)); }
Error withRetryAfter(std::string text, std::string retryAfter) {
  Error e(std::move(text));
  e.retryAfter = std::move(retryAfter);
  return e;
}
// Wraps cause under the signature text the classifier looks for, keeping it as the cause so its
// retryability can decide.
Error signatureOver(Error cause) {
  return Error::wrap("manifest signature is not valid: " + cause.text, std::move(cause));
}

// Each case names the kind, retry flag, status and Retry-After expected; status and Retry-After
// default to none. The 429 case's date is two minutes after kNow, so it gives 120 s. The 404 with
// "30" gives none, because a 404 is not retried.
TEST(ClassifyFailure, NamesTheKindAndRetriesOnlyWhatARetryCanMend) {
  const struct Case {
    Error error;
    FailureKind kind;
    bool retry;
    int status = 0;
    std::optional<seconds> retryAfter = std::nullopt;
  } cases[] = {
      // the disk
      {Error("not enough disk space: 73.1 MB needed, 2.1 MB free"), FailureKind::disk, false},
      {withCode("write /c/world.pak.part: No space left on device", std::errc::no_space_on_device), FailureKind::disk,
       false},
      // files that cannot be written
      {withCode("create /c/world.pak.part: Permission denied", std::errc::permission_denied),
       FailureKind::cannotWrite, false},
      {withCode("rename /c/a.part: Read-only file system", std::errc::read_only_file_system),
       FailureKind::cannotWrite, false},
      {Error("failed to replace /c/game.exe after 10 attempts"), FailureKind::cannotWrite, false},
      {Error("temporary file /c/a.part is a folder that is not empty"), FailureKind::cannotWrite, false},
      // the line
      {Error("Get \"http://127.0.0.1:1/client/manifest.php\": Couldn't connect to server"), FailureKind::connection,
       true},
      {Error("Get \"http://h/client/files/a\": timed out (Operation timed out after 15000 milliseconds)"),
       FailureKind::connection, true},
      {Error("Get \"http://h/client/files/a\": no data received for 1 min"), FailureKind::connection, true},
      {Error("downloads timed out: all together slower than 1024 bytes/s for 60 s"), FailureKind::connection, true},
      {Error("download http://h/client/files/a -> http 408"), FailureKind::connection, true, 408},
      // the server's answers
      {Error("manifest http 500"), FailureKind::server, true, 500},
      {Error("manifest http 204"), FailureKind::server, false, 204},
      {withRetryAfter("manifest http 503", "30"), FailureKind::server, true, 503, 30s},
      {withRetryAfter("download http://h/a -> http 429", "Thu, 17 Dec 2026 23:02:00 GMT"), FailureKind::server,
       true, 429, 120s},
      {withRetryAfter("download http://h/client/files/a.bin -> http 404", "30"), FailureKind::server, false, 404},
      {Error("download http://h/client/files/a.bin -> http 403"), FailureKind::server, false, 403},
      {Error("download http://h/a -> more than the 1000 bytes expected"), FailureKind::server, false},
      {Error("json: syntax error: invalid value at offset 0"), FailureKind::server, false},
      {Error("json: unexpected end of input"), FailureKind::server, false},
      {Error("checksum mismatch for world.pak"), FailureKind::server, false},
      {Error("manifest entries a and a/b clash: a is a file and a folder", manifestRefused()), FailureKind::server,
       false},
      {Error("Get \"https://h/m\": refused redirect to \"http://h/m\": an https address is never followed to http"),
       FailureKind::server, false},
      // not genuine
      {Error("manifest signature is not valid"), FailureKind::refused, false},
      {signatureOver(Error("http://h/client/manifest.php.sig: http 404")), FailureKind::refused, false},
      {Error("manifest is older than the one already installed"), FailureKind::refused, false},
      {Error("manifest has no signed_at"), FailureKind::refused, false},
      {Error("unsafe manifest path: ../x.dll"), FailureKind::refused, false},
      // a signature that could not be fetched mends like any fetch
      {signatureOver(Error("Get \"http://h/client/manifest.php.sig\": Couldn't connect to server")),
       FailureKind::connection, true},
      {signatureOver(withRetryAfter("http://h/client/manifest.php.sig: http 503", "5")), FailureKind::server, true,
       503, 5s},
      // anything else is not retried
      {Error("pass 1 broke"), FailureKind::other, false},
      {Error("http 206 to a range request"), FailureKind::other, false},
  };
  for (const auto& c : cases) {
    // Traced by the error text, so a failing row is named.
    SCOPED_TRACE(c.error.text);
    const Failure f = classifyFailure(c.error, kNow);
    EXPECT_EQ(kindName(f.kind), kindName(c.kind));
    EXPECT_EQ(f.retry, c.retry);
    EXPECT_EQ(f.status, c.status);
    // An optional compares as a whole, so a Retry-After that should be absent must be absent.
    EXPECT_EQ(f.retryAfter, c.retryAfter);
  }
}

// The values are read against kNow. "99999999999999" has more than nine digits and hits the
// 999999999 s ceiling, and "32 Dec" fails the calendar check. The "UTC" value lacks the " GMT"
// ending, and the "Thursday" form is not 29 characters. "-5" and "1.5" are neither digits only nor
// a date.
TEST(ParseRetryAfter, ReadsSecondsAndDates) {
  const struct Case {
    const char* value;
    std::optional<seconds> want;
  } cases[] = {
      {"0", 0s},
      {"120", 120s},
      {" 7 ", 7s},
      {"99999999999999", seconds(999'999'999)},
      {"Thu, 17 Dec 2026 23:00:45 GMT", 45s},
      {"Thu, 17 Dec 2026 22:00:00 GMT", 0s},  // already past
      {"Fri, 18 Dec 2026 00:00:00 GMT", 3600s},
      // unreadable: the schedule decides
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Thu, 17 Dec 2026 23:00:45 UTC", std::nullopt},
      {"Thu, 32 Dec 2026 23:00:45 GMT", std::nullopt},
      {"Thursday, 17-Dec-26 23:00:45 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, kNow), c.want) << '"' << c.value << '"';
}

// Worked rows: 10 s with random 0.999 stretches by 0.1998, that is 1998 ms, to 11998 ms. 3600 s
// asked is capped to 60 s, and with 0.999 gives 60000 + 11988 = 71988 ms.
TEST(RetryWait, HonoursRetryAfterUpToTheCapAndSpreadsEachWait) {
  const struct Case {
    std::chrono::milliseconds scheduled;
    std::optional<seconds> retryAfter;
    double random;
    std::chrono::milliseconds want;
  } cases[] = {
      {2s, std::nullopt, 0.0, 2s},
      {2s, std::nullopt, 0.5, 2200ms},
      {10s, std::nullopt, 0.999, 11998ms},
      {2s, 1s, 0.0, 2s},  // never sooner than the schedule
      {2s, 30s, 0.0, 30s},
      {5s, 30s, 0.5, 33s},
      {2s, 3600s, 0.0, 60s},  // the cap
      {2s, 3600s, 0.999, 71988ms},
  };
  for (const auto& c : cases) {
    // Only retryAfter varies; kind, retry and status stay fixed, since retryWait reads only
    // retryAfter from the Failure.
    Failure f{FailureKind::server, true, 503, c.retryAfter};
    EXPECT_EQ(retryWait(c.scheduled, f, c.random), c.want)
        << c.scheduled.count() << " ms, random " << c.random;
  }
}

}  // namespace
}  // namespace tarnwick::updater
