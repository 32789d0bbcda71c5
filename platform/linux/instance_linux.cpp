#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/fs.hpp"
#include "platform/instance.hpp"
#include "platform/path.hpp"

namespace tarnwick::instance {

namespace {

using namespace std::chrono_literals;
// A later start waits this long for the first to answer (the first may be
// between taking the lock and listening, or just ending).
constexpr auto kHandOverWait = 2s;
constexpr auto kRetry = 50ms;

// The folder must be the user's own and closed to others: the socket takes
// requests from whoever can reach it.
Result<std::string> runtimeDir() {
  const std::string dir = runtimeDirFrom(fs::getEnv("XDG_RUNTIME_DIR"), ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(systemError(errno, "mkdir " + dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(systemError(errno, "stat " + dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return failf("{} is not a private folder of this user", dir);
  }
  return dir;
}

sockaddr_un socketAddress(const std::string& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  return a;
}

void setTimeout(int fd, std::chrono::milliseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// True once the first launcher has taken the request.
bool handOver(const std::string& socketPath, Request request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  setTimeout(fd, 1000ms);
  const sockaddr_un a = socketAddress(socketPath);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    const std::string_view line = requestLine(request);
    char reply[8] = {};
    ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
         ::recv(fd, reply, sizeof reply - 1, 0) >= 3 && std::string_view(reply).starts_with("ok\n");
  }
  ::close(fd);
  return ok;
}

class LinuxClaim final : public Claim {
 public:
  LinuxClaim(int lockFd, int listenFd, std::string socketPath, Handlers handlers)
      : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {
    thread_ = std::thread([fd = listenFd, h = std::move(handlers)] { serve(fd, h); });
  }
  ~LinuxClaim() override {
    // Wakes the accept, then lets go: the socket first, so that a later start
    // that finds the lock free never meets a socket nobody listens on for long.
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    ::close(lockFd_);
  }

 private:
  static void serve(int listenFd, const Handlers& handlers) {
    for (;;) {
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      setTimeout(c, 1000ms);
      char buf[16] = {};
      const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
      const auto request = n > 0 ? parseRequest(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt;
      if (request) (void)::send(c, "ok\n", 3, MSG_NOSIGNAL);
      ::close(c);
      if (!request) continue;
      const auto& fn = *request == Request::Close ? handlers.close : handlers.present;
      if (fn) fn();
    }
  }

  int lockFd_;
  int listenFd_;
  std::string socketPath_;
  std::thread thread_;
};

// The lock when it was free (-1 when another holds it).
Result<int> tryLock(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return -1;
  return fail(systemError(err, "lock " + p));
}

Result<int> listenAt(const std::string& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError(errno, "socket"));
  // A crashed launcher's socket: the lock says nobody listens on it.
  ::unlink(p.c_str());
  const sockaddr_un a = socketAddress(p);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(systemError(err, "listen " + p));
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Claim>> claim(const std::string& key, const std::string&, Request request, Handlers handlers) {
  auto dir = runtimeDir();
  if (!dir) return fail(dir.error());
  const std::string base = path::join({*dir, "vellari-tarnwick-" + key});
  const std::string lockPath = base + ".lock", socketPath = base + ".sock";
  if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) return failf("socket path too long: {}", socketPath);
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  for (;;) {
    auto lock = tryLock(lockPath);
    if (!lock) return fail(lock.error());
    if (*lock >= 0) {
      auto listening = listenAt(socketPath);
      if (!listening) {
        ::close(*lock);
        return fail(listening.error());
      }
      return std::unique_ptr<Claim>(new LinuxClaim(*lock, *listening, socketPath, std::move(handlers)));
    }
    if (handOver(socketPath, request)) return std::unique_ptr<Claim>();
    if (std::chrono::steady_clock::now() >= deadline) {
      return failf("another launcher holds {} but does not answer", lockPath);
    }
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace tarnwick::instance
