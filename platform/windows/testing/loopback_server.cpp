#include "platform/windows/testing/loopback_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

// 10 ms: how soon a waiting connection notices stop(); also the shortest
// idle wait, so a zero idle limit still sees a request already on its way.
constexpr long kSliceMicros = 10'000;
// A client that starts a head sends the rest at once; 5 s also bounds the
// wait for a connection's first request when there is an idle limit.
constexpr auto kHeadLimit = std::chrono::seconds(5);
// cpp-httplib's write time-out: a peer that takes nothing for this long has
// stopped reading.
constexpr auto kWriteLimit = std::chrono::seconds(5);
// Longer heads are no request of ours.
constexpr std::size_t kMaxHead = 64 * 1024;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void startWinsock() {
  static const bool started = [] {
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) std::abort();
    return true;
  }();
  (void)started;
}

// Sockets are inheritable by default: a process a test starts must not keep
// a connection (or the listener) open after the server closed it.
void keepFromChildren(SOCKET s) { ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

std::vector<std::pair<std::string, std::string>> LoopbackRequest::headers() const {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string_view all(head);
  // The first line is the request line.
  for (std::size_t at = all.find("\r\n"); at != std::string_view::npos; at = all.find("\r\n", at + 2)) {
    const std::size_t end = std::min(all.find("\r\n", at + 2), all.size());
    const std::string_view line = all.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      out.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }
  return out;
}

std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
  for (auto& [key, value] : headers())
    if (equalsIgnoreCase(key, name)) return std::move(value);
  return std::nullopt;
}

namespace {

// Connections are non-blocking, so a send never waits longer than a slice
// and the server's stop is seen in time.
bool sendWhile(SOCKET s, std::string_view data, const std::atomic<bool>* stopping) {
  auto quietSince = Clock::now();
  while (!data.empty()) {
    if (stopping && *stopping) return false;
    const int n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      quietSince = Clock::now();
      continue;
    }
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || Clock::now() - quietSince > kWriteLimit) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval slice{0, kSliceMicros};
    if (::select(0, nullptr, &writable, nullptr, &slice) < 0) return false;
  }
  return true;
}

}  // namespace

bool sendAll(SOCKET s, std::string_view data) { return sendWhile(s, data, nullptr); }

bool LoopbackServer::send(SOCKET s, std::string_view data) const { return sendWhile(s, data, &stopping_); }

LoopbackServer::LoopbackServer() {
  startWinsock();
  listener_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (listener_ == INVALID_SOCKET) std::abort();
  keepFromChildren(listener_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
}

LoopbackServer::LoopbackServer(Handler h) : LoopbackServer() { start(std::move(h)); }

LoopbackServer::~LoopbackServer() {
  stop();
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
}

void LoopbackServer::start(Handler h) {
  acceptor_ = std::thread([this, h = std::move(h)]() mutable { run(std::move(h)); });
  // A stop() that comes before the loop runs still ends it, so this wait is
  // only for callers that look at running().
  for (int i = 0; i < 500 && !running_ && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LoopbackServer::stop() { stopping_ = true; }

void LoopbackServer::waitForStop(std::chrono::milliseconds limit) const {
  const auto end = Clock::now() + limit;
  while (!stopping_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LoopbackServer::Wait LoopbackServer::waitReadable(SOCKET s, std::optional<std::chrono::milliseconds> limit) const {
  const auto end = limit ? Clock::now() + *limit : Clock::time_point::max();
  for (;;) {
    if (stopping_) return Wait::Stopped;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval slice{0, kSliceMicros};
    const int n = ::select(0, &readable, nullptr, nullptr, &slice);
    if (n > 0) return Wait::Ready;
    if (n < 0) return Wait::Failed;
    if (Clock::now() >= end) return Wait::Quiet;
  }
}

bool LoopbackServer::run(Handler h) {
  if (listener_ == INVALID_SOCKET) return false;
  handler_ = std::move(h);
  running_ = true;
  while (waitReadable(listener_, std::nullopt) == Wait::Ready) {
    sockaddr_in peer{};
    int len = sizeof peer;
    const SOCKET s = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &len);
    if (s == INVALID_SOCKET) continue;
    keepFromChildren(s);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Heads and bodies go out in several sends; without this the client's
    // delayed acknowledgement would hold each later piece back.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    reapEnded();
    std::lock_guard lock(mu_);
    auto& c = *connections_.emplace_back(std::make_unique<Connection>());
    c.socket = s;
    c.thread = std::thread([this, &c, peerPort = static_cast<int>(ntohs(peer.sin_port))] {
      serve(c, peerPort);
      c.ended = true;
    });
  }
  // Connections that arrive from now on are refused, not left waiting.
  ::closesocket(listener_);
  listener_ = INVALID_SOCKET;
  std::list<std::unique_ptr<Connection>> left;
  {
    std::lock_guard lock(mu_);
    left.swap(connections_);
  }
  for (auto& c : left) c->thread.join();
  running_ = false;
  return true;
}

void LoopbackServer::reapEnded() {
  std::lock_guard lock(mu_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// Requests one after another on the connection (keep-alive), until the
// peer or a handler closes it, it stays idle past the limit, or the server stops.
void LoopbackServer::serve(Connection& c, int peerPort) {
  const auto end = [&] {
    ::shutdown(c.socket, SD_SEND);
    ::closesocket(c.socket);
  };
  std::string buf;
  char chunk[16 * 1024];
  for (int number = 0;; ++number) {
    const bool first = number == 0;
    std::size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      std::optional<std::chrono::milliseconds> limit = kHeadLimit;
      if (buf.empty()) {
        limit = idleLimit_;
        if (limit && first) limit = std::max<std::chrono::milliseconds>(*limit, kHeadLimit);
      }
      if (buf.size() > kMaxHead || waitReadable(c.socket, limit) != Wait::Ready) return end();
      const int n = ::recv(c.socket, chunk, sizeof chunk, 0);
      if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
      if (n <= 0) return end();
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    LoopbackRequest r;
    r.head = buf.substr(0, headEnd);
    r.remotePort = peerPort;
    r.number = number;
    buf.erase(0, headEnd + 4);
    const std::string_view line = std::string_view(r.head).substr(0, r.head.find("\r\n"));
    const std::size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    if (sp1 != std::string_view::npos && sp2 != std::string_view::npos) {
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      r.version = line.substr(sp2 + 1);
    }
    if (stopping_ || !handler_(r, c.socket)) return end();
  }
}

}  // namespace tarnwick::testing
