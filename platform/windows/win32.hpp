#pragma once

// What every Win32 file of the platform shares: the one UTF-8 <-> UTF-16 pair
// (UTF-16 appears only at the call sites), system error values, the long-path
// form and a handle owner.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tarnwick::win32 {

// Invalid UTF-8 or UTF-16 becomes U+FFFD rather than failing.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// An error from a Win32 error code (GetLastError()), its text the system's
// message after `what`. Codes that mean "not found" carry the generic
// no_such_file_or_directory, so Error::isNotFound() holds as on Linux.
Error systemError(DWORD code, std::string_view what);
inline Error lastError(std::string_view what) { return systemError(::GetLastError(), what); }

// The path for a wide file call: absolute paths longer than MAX_PATH get the
// "\\?\" prefix (and "\" separators, which that form needs) so they work
// without the system's long-path setting.
std::wstring filePath(const std::string& p);

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tarnwick::win32
