#pragma once

// The part of cpp-httplib's server that our tests use, for the Windows build
// (Debian ships cpp-httplib compiled for Linux only), on the Winsock loopback
// server. A test source includes <httplib.h> on both systems; this folder is
// on the include path of the Windows test programs only. Test code only.
//
// Behaviour the tests rely on, as cpp-httplib has it: routes are regular
// expressions matched against the whole decoded path (first one added wins,
// routes may be added while the server runs); a handler that sets no status
// answers 200, no route 404; bodies go out with Content-Length, or chunked
// from a chunked provider; a provider that returns false ends the connection
// wherever the body was; connections are kept alive for the keep-alive
// time-out between requests (at most 5 requests each, or what
// set_keep_alive_max_count says; the last answer on a connection says
// "Connection: close"); stop() ends idle connections and
// lets answers under way finish. Not here: TLS (SSLServer),
// compression, byte ranges, methods other than GET.

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace httplib {

namespace detail {
struct LessIgnoringCase {
  bool operator()(const std::string& a, const std::string& b) const;
};
}  // namespace detail

using Headers = std::multimap<std::string, std::string, detail::LessIgnoringCase>;
using Params = std::multimap<std::string, std::string>;
using Match = std::smatch;

class DataSink {
 public:
  DataSink() = default;
  DataSink(const DataSink&) = delete;
  DataSink& operator=(const DataSink&) = delete;

  std::function<bool(const char* data, std::size_t length)> write;
  std::function<void()> done;
  std::function<bool()> is_writable;
};

using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ContentProviderWithoutLength = std::function<bool(std::size_t offset, DataSink& sink)>;
using ContentProviderResourceReleaser = std::function<void(bool success)>;

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  Headers headers;
  std::string remote_addr;
  int remote_port = -1;
  std::string version;
  std::string target;  // as sent
  Params params;       // from the query, decoded
  Match matches;       // of the route's pattern against path

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, std::size_t id = 0) const;
  bool has_param(const std::string& key) const;
  std::string get_param_value(const std::string& key, std::size_t id = 0) const;
};

struct Response {
  std::string version;
  int status = -1;
  Headers headers;
  std::string body;

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, std::size_t id = 0) const;
  void set_header(const std::string& key, const std::string& val);
  void set_redirect(const std::string& url, int status = 302);
  void set_content(const char* s, std::size_t n, const std::string& content_type);
  void set_content(const std::string& s, const std::string& content_type);
  void set_content_provider(std::size_t length, const std::string& content_type, ContentProvider provider,
                            ContentProviderResourceReleaser resource_releaser = nullptr);
  void set_chunked_content_provider(const std::string& content_type, ContentProviderWithoutLength provider,
                                    ContentProviderResourceReleaser resource_releaser = nullptr);

  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  // The server's side of the answer.
  std::size_t content_length_ = 0;
  ContentProvider content_provider_;
  ContentProviderWithoutLength chunked_provider_;
  ContentProviderResourceReleaser content_provider_resource_releaser_;
  bool content_provider_success_ = false;
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  Server();
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Server& Get(const std::string& pattern, Handler handler);
  Server& set_keep_alive_timeout(std::time_t sec);
  Server& set_keep_alive_max_count(std::size_t count);
  // The port taken on `host` (only "127.0.0.1" here); -1 on failure.
  int bind_to_any_port(const std::string& host, int socket_flags = 0);
  bool listen_after_bind();
  bool is_running() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace httplib
