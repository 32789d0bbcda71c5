#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::fs {

Result<std::string> executablePath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(systemError(errno, "readlink /proc/self/exe"));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> resolveLinks(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return fail(systemError(errno, "realpath " + p));
  std::string out(r);
  std::free(r);
  return out;
}

Result<std::string> workingDirectory() {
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

std::string homeDir() {
  if (auto h = getEnv("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

Result<FileInfo> stat(const std::string& p) {
  struct ::stat st{};
  if (::stat(p.c_str(), &st) != 0) return fail(systemError(errno, "stat " + p));
  return FileInfo{static_cast<std::int64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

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

Status remove(const std::string& p) {
  if (::unlink(p.c_str()) == 0) return {};
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(p.c_str()) == 0) return {};
  }
  return fail(systemError(err, "remove " + p));
}

Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(systemError(errno, "rename " + from + " " + to));
  return {};
}

Status copyMode(const std::string& from, const std::string& to) {
  struct ::stat st{};
  if (::stat(from.c_str(), &st) != 0) return fail(systemError(errno, "stat " + from));
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return fail(systemError(errno, "chmod " + to));
  return {};
}

Status syncDir(const std::string& dirPath) {
  int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + dirPath));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(systemError(err, "fsync " + dirPath));
  return {};
}

}  // namespace tarnwick::fs

namespace tarnwick::fs {

namespace {
Status writeAllFd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "write"));
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

Result<AppendFile> AppendFile::open(const std::string& p, unsigned mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(systemError(errno, "open " + p));
  return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}
AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status AppendFile::write(std::string_view s) { return writeAllFd(static_cast<int>(handle_), s); }

void writeStderr(std::string_view s) { (void)writeAllFd(STDERR_FILENO, s); }

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tarnwick::fs
