/*
 * Implements the fs layer for Linux: process and user paths, metadata, creating and removing
 * directory entries, durable syncs, free space, and file handles. AppendFile appends, WriteFile
 * creates or reopens a file to read, write, truncate and sync it, and ReadFile reads sequentially
 * or at an offset. Descriptors are held in FileHandle, which closes on reset; WriteFile::close
 * releases its handle before closing. Failures are returned as systemError values naming the
 * operation and path, with errno preserved.
 */
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::fs {

Result<std::string> executablePath() {
  // readlink neither terminates the text nor reports truncation, so a result that fills the buffer
  // may be cut short: the buffer doubles, for example 4096 to 8192, and the call is repeated.
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(systemError(errno, "readlink /proc/self/exe"));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> resolveLinks(const std::string& p) {
  // With a null buffer realpath allocates the result with malloc; it is copied and then freed.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return fail(systemError(errno, "realpath " + p));
  std::string out(r);
  std::free(r);
  return out;
}

Result<std::string> workingDirectory() {
  // With a null buffer and size 0 glibc allocates a buffer of the needed size, freed after the
  // copy.
  char* r = ::getcwd(nullptr, 0);
  if (!r) return fail(systemError(errno, "getwd"));
  std::string out(r);
  std::free(r);
  return out;
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> arguments(int argc, char** argv) {
  // Drops the program name in argv[0]; argc of 0 or 1 gives an empty list.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string homeDir() {
  // HOME wins when set and non-empty, then the password entry of the real user; an empty string
  // when neither gives one.
  if (auto h = getEnv("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

Result<FileInfo> stat(const std::string& p) {
  struct ::stat st{};
  if (::stat(p.c_str(), &st) != 0) return fail(systemError(errno, "stat " + p));
  return FileInfo{static_cast<std::int64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

// Creates parents first by recursing on path::dir; the recursion stops when dir returns the path
// itself, "." or "/". An existing directory is success, an existing non-directory fails with
// ENOTDIR, and an empty path does nothing.
Status mkdirAll(const std::string& p, unsigned mode) {
  if (p.empty()) return {};
  struct ::stat st{};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError(ENOTDIR, "mkdir " + p));
  }
  std::string parent = path::dir(p);
  if (parent != p && parent != "." && parent != "/") {
    if (auto r = mkdirAll(parent, mode); !r) return r;
  }
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another task may have created it just now.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(systemError(err, "mkdir " + p));
  }
  return {};
}

// The file's own mode never stops an unlink or a rename: nothing to clear.
Status remove(const std::string& p, IfReadOnly) {
  if (::unlink(p.c_str()) == 0) return {};
  int err = errno;
  // unlink on a directory fails with EISDIR on Linux and EPERM under POSIX, so rmdir is tried; if
  // that fails too, unlink's error is the one reported.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(p.c_str()) == 0) return {};
  }
  return fail(systemError(err, "remove " + p));
}

Status rename(const std::string& from, const std::string& to, IfReadOnly) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(systemError(errno, "rename " + from + " " + to));
  return {};
}

// An fsync on the directory makes its entries, such as a just-renamed file, durable; errno is
// taken before close can change it.
Status syncDir(const std::string& dirPath) {
  int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + dirPath));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(systemError(err, "fsync " + dirPath));
  return {};
}

Result<std::int64_t> freeSpace(const std::string& dirPath) {
  struct ::statvfs st{};
  if (::statvfs(dirPath.c_str(), &st) != 0) return fail(systemError(errno, "statvfs " + dirPath));
  // Blocks free to unprivileged users times the fragment size, in bytes.
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace tarnwick::fs

namespace tarnwick::fs {

namespace {
// `what` names the failure, e.g. "write /path/x.part".
Status writeAllFd(int fd, std::string_view s, std::string_view what = "write") {
  // write may take only part of the text, so the rest is resubmitted; a signal interruption is
  // retried.
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, what));
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

void FileHandle::reset(long h) {
  // A negative handle means none is held, so nothing is closed.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = h;
}

Result<AppendFile> AppendFile::open(const std::string& p, unsigned mode) {
  // O_APPEND places each write at the current end of the file, whatever other writers have added.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(systemError(errno, "open " + p));
  return AppendFile(fd);
}


Status AppendFile::write(std::string_view s) { return writeAllFd(static_cast<int>(handle_.get()), s); }

// Errors are dropped: there is nowhere left to report a failure to write to stderr.
void writeStderr(std::string_view s) { (void)writeAllFd(STDERR_FILENO, s); }

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  // Year/month/day and 24-hour time fit well inside 32 bytes.
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tarnwick::fs

// ---- Streaming whole files: download temporaries and digests ----
namespace tarnwick::fs {

namespace {
// Up to buf.size() bytes from the current position; 0 at the end.
Result<std::size_t> readSome(const FileHandle& h, std::span<char> buf, const std::string& path) {
  if (!h.valid()) return fail(systemError(EBADF, "read " + path));
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h.get()), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(systemError(errno, "read " + path));
  }
}
}  // namespace

// The old entry is removed first, then O_EXCL with O_NOFOLLOW creates a new file, so an entry
// appearing at the path in between makes the open fail instead of being written through. Mode 0666
// is reduced by the umask.
Result<WriteFile> WriteFile::create(const std::string& p) {
  // unlink removes a link itself; a folder stays and makes the open fail.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    return fail(systemError(errno, "remove " + p));
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  return WriteFile(fd, p);
}

Result<WriteFile> WriteFile::openToContinue(const std::string& p) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; anything that is not a regular
  // file is then refused with EINVAL.
  int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  // Wrapped before the checks so that each early return closes the descriptor.
  WriteFile f(fd, p);
  struct ::stat st{};
  if (::fstat(fd, &st) != 0) return fail(systemError(errno, "stat " + p));
  if (!S_ISREG(st.st_mode)) return fail(systemError(EINVAL, "open " + p));
  // Blocking from here on, like every other file of ours.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(systemError(errno, "open " + p));
  return f;
}

Result<std::size_t> WriteFile::read(std::span<char> buf) { return readSome(handle_, buf, path_); }

// Cuts the file at the current position, dropping everything after it.
Status WriteFile::truncateHere() {
  const int fd = static_cast<int>(handle_.get());
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd, at) != 0) return fail(systemError(errno, "truncate " + path_));
  return {};
}


Status WriteFile::write(std::string_view data) {
  if (!handle_.valid()) return fail(systemError(EBADF, "write " + path_));
  return writeAllFd(static_cast<int>(handle_.get()), data, "write " + path_);
}

Status WriteFile::sync() {
  if (!handle_.valid()) return fail(systemError(EBADF, "sync " + path_));
  if (::fsync(static_cast<int>(handle_.get())) != 0) return fail(systemError(errno, "sync " + path_));
  return {};
}

Status WriteFile::close() {
  if (!handle_.valid()) return fail(systemError(EBADF, "close " + path_));
  // The handle is released first, so the descriptor is never closed a second time; EINTR is
  // treated as success.
  int fd = static_cast<int>(handle_.release());
  // Linux releases the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(systemError(errno, "close " + path_));
  return {};
}

// Only starts writeback of the range and does not wait; any failure is ignored, and durability
// still needs sync().
void WriteFile::startWriteback(std::int64_t offset, std::int64_t length) {
  if (!handle_.valid() || length <= 0) return;
  (void)::sync_file_range(static_cast<int>(handle_.get()), offset, length, SYNC_FILE_RANGE_WRITE);
}

Result<ReadFile> ReadFile::open(const std::string& p) {
  // O_NONBLOCK: the open of a FIFO with no writer would wait for one.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  ReadFile f(fd, p);
  struct ::stat st{};
  if (::fstat(fd, &st) != 0) return fail(systemError(errno, "stat " + p));
  if (!S_ISREG(st.st_mode))
    return fail(Error("open " + p + ": not a regular file", std::make_error_code(std::errc::invalid_argument)));
  // The size is taken once at open and does not follow later growth of the file.
  f.size_ = static_cast<std::int64_t>(st.st_size);
  // Plain reads from here on, like every other file of ours.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(systemError(errno, "open " + p));
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}


Result<std::size_t> ReadFile::read(std::span<char> buf) { return readSome(handle_, buf, path_); }

// pread leaves the file position unchanged, so readAt can be mixed with read.
Result<std::size_t> ReadFile::readAt(std::int64_t offset, std::span<char> buf) {
  if (!handle_.valid()) return fail(systemError(EBADF, "read " + path_));
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_.get()), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(systemError(errno, "read " + path_));
  }
}

}  // namespace tarnwick::fs

// --- Execute permission for downloaded programs ---
namespace tarnwick::fs {

Status makeExecutableLikeReadable(const std::string& p) {
  // Open without following links and change the mode through the handle, so
  // the file examined is the file changed.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + p));
  struct ::stat st{};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = fail(systemError(errno, "stat " + p));
  } else if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    // Shifting the read bits right by two turns each into the execute bit of the same class: 0644
    // becomes 0755 and 0640 becomes 0750. When nothing changes no chmod is made, and anything that
    // is not a regular file is left alone without an error.
    mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted != mode && ::fchmod(fd, wanted) != 0) result = fail(systemError(errno, "chmod " + p));
  }
  ::close(fd);
  return result;
}

}  // namespace tarnwick::fs
