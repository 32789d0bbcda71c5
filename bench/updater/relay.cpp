// A loopback TCP relay that gives a connection the latency and the capacity of
// a real link: every chunk is held D ms in each direction, and each direction
// is paced to a rate shared by all connections (one link, as a player's line is).
//
//   tarnwick-relay TARGET_PORT DELAY_MS RATE_MBIT [LISTEN_PORT]
//
// Listens on 127.0.0.1 (LISTEN_PORT, default 0 = a free one), prints the port
// on the first line of standard output, and forwards every connection to
// 127.0.0.1:TARGET_PORT. Runs until killed. Standard error gets one line per
// connection with the bytes it carried downstream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 16 KiB: a TLS record; small enough that pacing stays smooth at a few Mbit/s.
constexpr std::size_t kChunk = 16 * 1024;
// Queued bytes per direction of one connection before the reader waits: a few
// times the link's bandwidth-delay product at 200 Mbit/s and 20 ms (500 KB), so
// the link never idles for want of data, yet a full queue adds little delay.
constexpr std::size_t kQueueCap = 2u << 20;

struct Link {
  std::mutex mu;
  Clock::time_point free = Clock::now();
  double bytesPerSecond = 0;
  // Reserves the link for `n` bytes; returns when their last bit has left.
  Clock::time_point reserve(std::size_t n) {
    std::lock_guard lock(mu);
    const auto now = Clock::now();
    if (free < now) free = now;
    free += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(n) / bytesPerSecond));
    return free;
  }
};

struct Piece {
  std::vector<char> data;  // empty: end of stream
  Clock::time_point due;
};

struct Conn {
  int client = -1;
  int server = -1;
  ~Conn() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  void breakBoth() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

struct Direction {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Piece> q;
  std::size_t queued = 0;
};

std::chrono::milliseconds g_delay{0};
Link g_up, g_down;
// The most bytes sent at once: 50 ms of the link, from 1 KiB up to a chunk. A
// slow link (a few kB/s) thus delivers a steady trickle, not one 16 KiB burst
// every few seconds.
std::size_t g_slice = kChunk;

void pump(const std::shared_ptr<Conn>& conn, int from, int to, Link& link, bool downstream) {
  auto dir = std::make_shared<Direction>();
  std::thread writer([conn, dir, to, &link, downstream] {
    long long carried = 0;
    for (;;) {
      Piece p;
      {
        std::unique_lock lock(dir->mu);
        dir->cv.wait(lock, [&] { return !dir->q.empty(); });
        p = std::move(dir->q.front());
        dir->q.pop_front();
        dir->queued -= p.data.size();
      }
      dir->cv.notify_all();
      std::this_thread::sleep_until(p.due);
      if (p.data.empty()) {
        ::shutdown(to, SHUT_WR);
        break;
      }
      for (std::size_t off = 0; off < p.data.size();) {
        const std::size_t end = std::min(p.data.size(), off + g_slice);
        std::this_thread::sleep_until(link.reserve(end - off));
        while (off < end) {
          ssize_t n = ::send(to, p.data.data() + off, end - off, MSG_NOSIGNAL);
          if (n <= 0) {
            conn->breakBoth();
            goto done;
          }
          off += static_cast<std::size_t>(n);
        }
      }
      carried += static_cast<long long>(p.data.size());
    }
  done:
    if (downstream) std::fprintf(stderr, "connection carried %lld bytes downstream\n", carried);
  });
  for (;;) {
    std::vector<char> buf(kChunk);
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::unique_lock lock(dir->mu);
    dir->cv.wait(lock, [&] { return dir->queued < kQueueCap; });
    dir->queued += buf.size();
    const bool end = buf.empty();
    dir->q.push_back(Piece{std::move(buf), Clock::now() + g_delay});
    lock.unlock();
    dir->cv.notify_all();
    if (end) break;
  }
  writer.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TARGET_PORT DELAY_MS RATE_MBIT [LISTEN_PORT]\n", argv[0]);
    return 2;
  }
  const int target = std::atoi(argv[1]);
  g_delay = std::chrono::milliseconds(std::atoi(argv[2]));
  const double rate = std::atof(argv[3]) * 1e6 / 8;
  g_up.bytesPerSecond = g_down.bytesPerSecond = rate;
  g_slice = std::clamp<std::size_t>(static_cast<std::size_t>(rate / 20), 1024, kChunk);
  const int listenPort = argc > 4 ? std::atoi(argv[4]) : 0;
  std::signal(SIGPIPE, SIG_IGN);

  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listenPort));
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 64) != 0) {
    std::perror("relay: listen");
    return 1;
  }
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  for (;;) {
    int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    auto conn = std::make_shared<Conn>();
    conn->client = c;
    conn->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    t.sin_port = htons(static_cast<std::uint16_t>(target));
    if (::connect(conn->server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) continue;  // conn closes both
    for (int fd : {conn->client, conn->server}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([conn] { pump(conn, conn->client, conn->server, g_up, false); }).detach();
    std::thread([conn] { pump(conn, conn->server, conn->client, g_down, true); }).detach();
  }
}
