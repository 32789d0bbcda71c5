#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/profile_lock.hpp"

namespace tarnwick::profile {

// Windows tells a held profile by the open itself failing (the web view opens
// its lock file without sharing). Here the open always works, so an advisory
// lock carries the same meaning.
LockState probeLock(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LockState::NotFound;
    return LockState::Held;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  LockState state = LockState::Free;
  if (rc == 0) {
    ::flock(fd, LOCK_UN);
  } else if (err == EWOULDBLOCK) {
    state = LockState::Held;
  }
  // Any other flock failure (a file system without locks): the file opened,
  // which is all a held profile would have prevented.
  ::close(fd);
  return state;
}

Result<LockHolder> LockHolder::acquire(const std::string& p) {
  if (auto r = fs::mkdirAll(path::dir(p), 0700); !r) return fail(r.error());
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return fail(systemError(err, "lock " + p));
  }
  return LockHolder(fd);
}

LockHolder::LockHolder(LockHolder&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
LockHolder& LockHolder::operator=(LockHolder&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}
// Closing the only descriptor releases the lock.
LockHolder::~LockHolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tarnwick::profile
