#pragma once

// A loopback HTTP/1.1 server on Winsock for tests (test code only; link
// tarnwick::test_httpserver). It reads request heads one after another on
// each connection and hands each to a handler that writes whatever answer it
// likes on the socket, so a test can also answer wrongly on purpose. The
// cpp-httplib subset of the Windows tests (httplib/httplib.h) is built on it.
//
// Every wait polls in short slices and checks whether the server is
// stopping: under wine neither closing nor shutting down a socket wakes a
// thread blocked on it, so a blocking wait could hold up stop() for good.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::testing {

// One request head as it came off the connection.
struct LoopbackRequest {
  std::string method;
  std::string target;   // as sent: not decoded, with its query
  std::string version;  // "HTTP/1.1"
  std::string head;     // the request line and header lines, without the blank line
  int remotePort = 0;
  int number = 0;  // of this request on its connection, from 0
  // Every header line as name and value (blanks around the value removed), in order.
  std::vector<std::pair<std::string, std::string>> headers() const;
  // The first value of a header (name in any letter case); nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Writes all of `data` on a connection of the server; false when the
// connection failed, or took nothing for 5 s (a peer that stopped reading:
// the handler then gives up instead of holding up the server's stop).
bool sendAll(SOCKET s, std::string_view data);

// A whole HTTP/1.1 answer with its length; `extra` holds further header lines, each ending in CRLF.
inline std::string answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

class LoopbackServer {
 public:
  // Answers one request on `s` (or does not); false closes the connection.
  using Handler = std::function<bool(const LoopbackRequest&, SOCKET s)>;

  // Bound to 127.0.0.1 on a free port and listening; nothing is accepted
  // before run() or start().
  LoopbackServer();
  // Bound, listening and accepting on a thread of its own.
  explicit LoopbackServer(Handler h);
  // Stops and waits for every connection's handler to return.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // How long a connection waits for its next request once it has answered
  // one; without a limit it waits until the peer closes it or the server stops.
  void setIdleLimit(std::optional<std::chrono::milliseconds> limit) { idleLimit_ = limit; }

  // Accepts on the calling thread until stop(); returns once every
  // connection has ended. False when the server could not listen.
  bool run(Handler h);
  void start(Handler h);
  // True while run() accepts.
  bool running() const { return running_; }
  // Ends accepting and every idle connection; handlers under way finish
  // (they may look at stopping() to give up early). Any thread, any time.
  void stop();
  bool stopping() const { return stopping_; }
  // For handlers that hold a connection on purpose: waits until the server
  // stops, or `limit` passes so a test that forgets to stop it still ends.
  void waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
  // sendAll() that also gives up when the server stops.
  bool send(SOCKET s, std::string_view data) const;

 private:
  struct Connection {
    SOCKET socket = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  enum class Wait { Ready, Quiet, Stopped, Failed };
  // Waits for `s` to have bytes (or an end) to read, in slices, until `limit`.
  Wait waitReadable(SOCKET s, std::optional<std::chrono::milliseconds> limit) const;
  void serve(Connection& c, int peerPort);
  void reapEnded();

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::optional<std::chrono::milliseconds> idleLimit_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace tarnwick::testing
