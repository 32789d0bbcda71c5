/*
 * Implements the cpp-httplib server subset on top of the Winsock LoopbackServer, which owns the
 * sockets and hands each parsed request head to Server::Impl::answer. answer turns that head into
 * a Request, copies the route list under the mutex, runs the first route whose regex matches the
 * whole decoded path, then writes the status line, headers and body back through the
 * LoopbackServer. A body comes from Response::body, or from a provider that sendProvided drives
 * through a DataSink. sendProvided sets content_provider_success_, which ~Response passes to the
 * releaser. Routes and settings are given before bind_to_any_port; listen_after_bind then blocks
 * until stop().
 */
#include "platform/windows/testing/httplib/httplib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/windows/testing/loopback_server.hpp"

namespace httplib {

namespace {

using tarnwick::testing::LoopbackRequest;
using tarnwick::testing::LoopbackServer;

// cpp-httplib's default count: the answer to a connection's fifth request closes it.
constexpr std::size_t kRequestsPerConnection = 5;

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The ranges overload also compares lengths, so "close" never equals "closed".
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// -1 marks a byte that is not a hex digit, which decode tests with >= 0.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded (a broken one kept as it is); in a query "+" is a blank too.
std::string decode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // For example "a%2Fb" gives "a/b", while "%zz" and a trailing "%4" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else if (plusIsBlank && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// For example "a=1&b&&c=x+y" gives a="1", b="" and c="x y"; empty parts are skipped and repeated
// keys are all kept.
Params parseQuery(std::string_view q) {
  Params out;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      out.emplace(decode(part.substr(0, eq), true),
                  eq == std::string_view::npos ? std::string() : decode(part.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// A status not listed still goes out with its own number, only with the phrase "Unknown".
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// These statuses get no Content-Length added in answer.
bool hasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

template <typename Map>
std::string nth(const Map& m, const std::string& key, std::size_t id) {
  auto [from, to] = m.equal_range(key);
  for (; from != to; ++from, --id)
    if (id == 0) return from->second;
  return {};
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Orders keys by lowercased bytes, so a Headers lookup of "content-type" finds "Content-Type".
bool detail::LessIgnoringCase::operator()(const std::string& a, const std::string& b) const {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) { return lower(x) < lower(y); });
}

bool Request::has_header(const std::string& key) const { return headers.contains(key); }
std::string Request::get_header_value(const std::string& key, std::size_t id) const { return nth(headers, key, id); }
bool Request::has_param(const std::string& key) const { return params.contains(key); }
std::string Request::get_param_value(const std::string& key, std::size_t id) const { return nth(params, key, id); }

bool Response::has_header(const std::string& key) const { return headers.contains(key); }
std::string Response::get_header_value(const std::string& key, std::size_t id) const { return nth(headers, key, id); }

// A value that would break the head into further lines is dropped, as cpp-httplib does.
void Response::set_header(const std::string& key, const std::string& val) {
  if (!hasLineBreak(key) && !hasLineBreak(val)) headers.emplace(key, val);
}

void Response::set_redirect(const std::string& url, int stat) {
  // A URL with a line break is ignored entirely, and the status is left as it was.
  if (hasLineBreak(url)) return;
  set_header("Location", url);
  // A status outside 3xx becomes 302.
  status = stat >= 300 && stat < 400 ? stat : 302;
}

void Response::set_content(const char* s, std::size_t n, const std::string& content_type) {
  body.assign(s, n);
  // Erasing first leaves a single Content-Type; one with a line break leaves none.
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
}

void Response::set_content(const std::string& s, const std::string& content_type) {
  set_content(s.data(), s.size(), content_type);
}

void Response::set_content_provider(std::size_t length, const std::string& content_type, ContentProvider provider,
                                    ContentProviderResourceReleaser resource_releaser) {
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  content_length_ = length;
  // With length 0 no provider is stored, so answer sends the plain body with its own
  // Content-Length.
  if (length > 0) content_provider_ = std::move(provider);
  content_provider_resource_releaser_ = std::move(resource_releaser);
}

void Response::set_chunked_content_provider(const std::string& content_type, ContentProviderWithoutLength provider,
                                            ContentProviderResourceReleaser resource_releaser) {
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  content_length_ = 0;
  chunked_provider_ = std::move(provider);
  content_provider_resource_releaser_ = std::move(resource_releaser);
}

Response::~Response() {
  // The releaser learns whether sendProvided finished the whole body; after a throwing handler the
  // providers are cleared but the releaser stays.
  if (content_provider_resource_releaser_) content_provider_resource_releaser_(content_provider_success_);
}

struct Server::Impl {
  struct Route {
    std::regex pattern;
    Handler handler;
  };
  // Empty until bind_to_any_port, which creates and binds the listener.
  std::optional<LoopbackServer> socket;
  std::time_t keepAliveSeconds = 5;
  std::size_t requestsPerConnection = kRequestsPerConnection;
  std::mutex mu;
  // Routes are immutable once added, so answer can work on a copied vector without holding mu.
  std::vector<std::shared_ptr<const Route>> routes;

  // Answers one request; false when the connection is to end after it.
  bool answer(const LoopbackRequest& raw, SOCKET s);
  // The body from the response's provider; false when it failed or was cut off.
  bool sendProvided(SOCKET s, Response& res);
};

bool Server::Impl::answer(const LoopbackRequest& raw, SOCKET s) {
  Request req;
  req.method = raw.method;
  req.target = raw.target;
  req.version = raw.version;
  req.remote_addr = "127.0.0.1";
  req.remote_port = raw.remotePort;
  // headers() returns a fresh vector, so its strings can be moved out.
  for (auto& [key, value] : raw.headers()) req.headers.emplace(std::move(key), std::move(value));
  const std::size_t query = raw.target.find('?');
  // In the path "+" stays literal; only the query turns it into a blank.
  req.path = decode(std::string_view(raw.target).substr(0, query), false);
  if (query != std::string::npos) req.params = parseQuery(std::string_view(raw.target).substr(query + 1));

  // The last answer on a connection says so: a client that sent its next
  // request on it as it closed would see that request fail (wine's WinHTTP
  // does not send it again).
  const std::string connection = req.get_header_value("Connection");
  // raw.number counts from 0, so with the default 5 the request numbered 4 closes; a count of 0 or
  // 1 closes every answer.
  bool close = static_cast<std::size_t>(raw.number) + 1 >= requestsPerConnection ||
               equalsIgnoreCase(connection, "close") ||
               (raw.version == "HTTP/1.0" && !equalsIgnoreCase(connection, "keep-alive"));

  Response res;
  // A request line that did not split into three parts leaves method empty and ends here.
  if (raw.method.empty() || !raw.version.starts_with("HTTP/1.")) {
    res.status = 400;
    close = true;
  } else if (raw.method != "GET") {
    // Its body (if any) is never read, so nothing after it can be either.
    res.status = 405;
    res.set_header("Allow", "GET");
    close = true;
  } else {
    std::vector<std::shared_ptr<const Route>> routes;
    {
      std::lock_guard lock(mu);
      // The handler runs without the lock, so it may call Get itself.
      routes = this->routes;
    }
    const auto route = std::ranges::find_if(
        routes, [&](const auto& r) { return std::regex_match(req.path, req.matches, r->pattern); });
    if (route == routes.end()) {
      res.status = 404;
    } else {
      try {
        (*route)->handler(req, res);
      } catch (...) {
        // What cpp-httplib answers for a handler that throws.
        res.headers.clear();
        res.body.clear();
        res.content_provider_ = nullptr;
        res.chunked_provider_ = nullptr;
        res.status = 500;
      }
      // -1 is the untouched default; a thrown handler already left 500.
      if (res.status == -1) res.status = 200;
    }
  }

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
  head += close ? "Connection: close\r\n"
                : "Connection: Keep-Alive\r\nKeep-Alive: timeout=" + std::to_string(keepAliveSeconds) +
                      ", max=" + std::to_string(kRequestsPerConnection) + "\r\n";
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
  if (res.chunked_provider_) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
    // A failed or cut-off provider body returns false, so the connection ends wherever the body
    // stopped.
    return socket->send(s, head) && sendProvided(s, res) && !close;
  }
  if (res.content_provider_) {
    head += "Content-Length: " + std::to_string(res.content_length_) + "\r\n\r\n";
    return socket->send(s, head) && sendProvided(s, res) && !close;
  }
  // A Content-Length the handler set itself is kept, not written twice.
  if (!hasNoBody(res.status) && !res.has_header("Content-Length"))
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  head += "\r\n";
  return socket->send(s, head + res.body) && !close;
}

bool Server::Impl::sendProvided(SOCKET s, Response& res) {
  std::size_t offset = 0;
  bool ok = true, more = true;
  DataSink sink;
  // Lets a provider stop early once a send has failed.
  sink.is_writable = [&] { return ok; };
  if (res.chunked_provider_) {
    sink.write = [&](const char* d, std::size_t n) {
      // An empty chunk would end the body: nothing is sent for it.
      if (ok && n > 0) {
        char size[20];
        // The size goes in hex: n = 4096 gives "1000\r\n".
        const int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
        ok = socket->send(s, std::string(size, static_cast<std::size_t>(len)) + std::string(d, n) + "\r\n");
        offset += n;
      }
      return ok;
    };
    // Sends the terminating empty chunk once; clearing more ends the loop below.
    sink.done = [&] {
      if (!more) return;
      more = false;
      ok = ok && socket->send(s, "0\r\n\r\n");
    };
    while (more) {
      // A provider that returns true without writing or calling done is simply called again, so
      // stop() is checked on each round.
      if (socket->stopping() || !res.chunked_provider_(offset, sink) || !ok) return false;
    }
  } else {
    const std::size_t length = res.content_length_;
    sink.write = [&](const char* d, std::size_t n) {
      if (ok) ok = socket->send(s, std::string_view(d, n));
      if (ok) offset += n;
      return ok;
    };
    sink.done = [] {};
    // Each call asks for the bytes still missing; a write advances offset only when its send
    // succeeded.
    while (offset < length) {
      if (socket->stopping() || !res.content_provider_(offset, length - offset, sink) || !ok) return false;
    }
  }
  // Reached only after the whole body went out, so the releaser sees true.
  res.content_provider_success_ = true;
  return true;
}

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() = default;

Server& Server::Get(const std::string& pattern, Handler handler) {
  // An invalid pattern throws std::regex_error here, before anything is added.
  auto r = std::make_shared<Impl::Route>(Impl::Route{std::regex(pattern), std::move(handler)});
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(r));
  return *this;
}

Server& Server::set_keep_alive_max_count(std::size_t count) {
  impl_->requestsPerConnection = count;
  return *this;
}

// answer reads this on every request, but the idle limit takes it only at listen_after_bind.
Server& Server::set_keep_alive_timeout(std::time_t sec) {
  impl_->keepAliveSeconds = sec;
  return *this;
}

// Host and flags are ignored; a second call replaces the earlier listener.
int Server::bind_to_any_port(const std::string&, int) {
  // Loopback only, whatever the host: tests never listen anywhere else.
  impl_->socket.emplace();
  return impl_->socket->port();
}

bool Server::listen_after_bind() {
  if (!impl_->socket) return false;
  impl_->socket->setIdleLimit(std::chrono::seconds(impl_->keepAliveSeconds));
  // Blocks in run until stop(), then returns once every connection thread has been joined.
  return impl_->socket->run([this](const LoopbackRequest& r, SOCKET s) { return impl_->answer(r, s); });
}

bool Server::is_running() const { return impl_->socket && impl_->socket->running(); }

void Server::stop() {
  // Only raises the stop flag; connection threads and the accept loop notice it within a slice.
  if (impl_->socket) impl_->socket->stop();
}

}  // namespace httplib
