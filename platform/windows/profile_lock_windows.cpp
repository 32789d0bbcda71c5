#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/profile_lock.hpp"
#include "platform/windows/win32.hpp"

namespace tarnwick::profile {

// A running web view opens its lock file without sharing, so any other open
// of it fails with a sharing violation for as long as the web view lives.
LockState probeLock(const std::string& p) {
  HANDLE h = ::CreateFileW(win32::filePath(p).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return LockState::NotFound;
    return LockState::Held;
  }
  ::CloseHandle(h);
  return LockState::Free;
}

// Held the way the web view holds it: open with no sharing at all. The
// handle is not inheritable, so a started game never keeps it.
Result<LockHolder> LockHolder::acquire(const std::string& p) {
  if (auto r = fs::mkdirAll(path::dir(p), 0700); !r) return fail(r.error());
  HANDLE h = ::CreateFileW(win32::filePath(p).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32::lastError("lock " + p));
  return LockHolder(HandleToLong(h));
}

LockHolder::LockHolder(LockHolder&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
LockHolder& LockHolder::operator=(LockHolder&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::CloseHandle(LongToHandle(handle_));
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}
LockHolder::~LockHolder() {
  if (handle_ >= 0) ::CloseHandle(LongToHandle(handle_));
}

}  // namespace tarnwick::profile
