#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/error.hpp"

// The HTTP client: GET only, http and https only (also after a redirect); a
// request for an https address never follows a redirect to http.
namespace tarnwick::http {

// Every limit the launcher puts on the network, in one place. Tests shorten them.
struct Limits {
  std::chrono::milliseconds connectTimeout{15'000};
  // A status or news request fails after this long in all.
  std::chrono::milliseconds queryTimeout{30'000};
  // A body that delivers no byte for this long fails like a read error.
  std::chrono::milliseconds stallTimeout{60'000};
  // A transfer slower than lowSpeedLimit bytes a second for lowSpeedTime
  // fails too: a server that drips a byte now and then never stalls, and
  // would otherwise hold a pass or the self-update for hours. 1 KiB/s over a
  // minute is far below any usable connection. Whole seconds; 0 turns it off.
  std::int64_t lowSpeedLimit = 1024;
  std::chrono::seconds lowSpeedTime{60};
  // Largest JSON answer read into memory (status, news, launcher description).
  std::size_t maxJsonBody = 16u << 20;
  // Largest manifest.
  std::size_t maxManifestBody = 256u << 20;
  int maxRedirects = 10;
};
Limits& limits();

// Trust the CA certificates of this PEM text in addition to the system store,
// for every connection opened afterwards by any client to `host` (any host
// when empty; matched without regard to case). Fails when the text holds no
// certificate; an empty text trusts nothing extra.
Status setExtraCaPem(std::string_view pem, std::string_view host = {});

struct RequestOptions {
  // 0: no overall time-out for this request.
  std::chrono::milliseconds totalTimeout{0};
  // > 0: ask only for the bytes from this offset to the end ("Range:
  // bytes=N-"), the body unencoded, and only while the resource still matches
  // `ifRange` (an ETag or an HTTP date, sent as "If-Range"). A server that
  // cannot or will not answers 200 with the whole body; 206 carries the rest.
  std::int64_t rangeFrom = 0;
  std::string ifRange;
  // >= rangeFrom: ask for the bytes rangeFrom..rangeTo only (both included,
  // "Range: bytes=FROM-TO"), also when rangeFrom is 0; the body unencoded.
  // < 0: to the end.
  std::int64_t rangeTo = -1;
  bool ranged() const { return rangeFrom > 0 || rangeTo >= 0; }
  // The value after "bytes=": FROM- or FROM-TO.
  std::string rangeText() const;
  // false: this transfer is exempt from the low-speed limit, because the
  // caller judges the speed of several transfers together (an update pass
  // sharing one slow line among six). The stall time-out still holds.
  bool lowSpeedCheck = true;
  // Validators of a copy the caller keeps ("If-None-Match", "If-Modified-Since"):
  // a server whose resource still matches answers 304 without a body. A value
  // holding a line break is not sent.
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  // The request's conditional header lines, each ending in "\r\n".
  std::string conditionalLines() const;
};

class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // The declared length of the body (Content-Length), when the server sent one.
  virtual std::optional<std::int64_t> contentLength() const = 0;
  // True when the client transparently decompressed the body (Content-Encoding).
  virtual bool decompressed() const = 0;
  // Reads up to buf.size() bytes of the body; 0 means the body has ended.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
  // The address of the final response, after redirects.
  virtual std::string effectiveURL() const = 0;
  // The value of a header of the final response (name in any letter case);
  // empty when it has none. (WinHTTP: WinHttpQueryHeaders, WINHTTP_QUERY_CUSTOM.)
  virtual std::string header(std::string_view name) const {
    (void)name;
    return {};
  }
  // Reads the rest of the body; fails when it exceeds `limit` bytes.
  Result<std::string> readAll(std::size_t limit);
  // Appends the rest of the body to `out`; on failure `out` keeps what was read.
  Status readInto(std::string& out, std::size_t limit);
};

// The error of an answer other than the one expected: `text` as the caller
// words it, with the answer's Retry-After (if any) kept beside it.
Error statusError(std::string text, const Response& r);

class Client {
 public:
  struct Options {
    // 0: no overall time-out; otherwise covers connecting, redirects and the whole body.
    std::chrono::milliseconds overallTimeout{0};
  };
  explicit Client(Options opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a GET for `url` bound to `ctx`; returns once the status and headers
  // of the final response arrived. The body is read through the response;
  // destroying the response closes it. The response must not outlive the client.
  // Errors read like `Get "URL": reason`.
  Result<std::unique_ptr<Response>> get(const Context& ctx, const std::string& url, const RequestOptions& opts = {});

  // The process-wide client shared by every task: connections, DNS and TLS sessions reused.
  static Client& shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::http
