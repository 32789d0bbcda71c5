/*
 * Converts text between UTF-8 and UTF-16, turns Win32 error codes into Error values, and builds
 * the long-path form for wide file calls. widen and narrow each ask the system for the output
 * length first, then fill a string of exactly that size. systemError joins the English system
 * message from message() with an error code that portableCode() maps onto a generic errno where it
 * can. filePath builds on widen.
 */
#include "platform/windows/win32.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tarnwick::win32 {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call, with no buffer, returns the length in UTF-16 units; the empty case returns
  // before it, since a zero length makes the call fail.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// The errno that portable callers test for, where one fits.
int portableCode(DWORD code) {
  // A 0 result tells systemError to keep the raw code in the system category; only the codes
  // listed here get a generic errno.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return 0;
  }
}

std::string message(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // An unknown code such as 12345 gives "Windows error 12345".
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

}  // namespace

Error systemError(DWORD code, std::string_view what) {
  std::string text = what.empty() ? message(code) : fmt::format("{}: {}", what, message(code));
  const int portable = portableCode(code);
  const std::error_code ec = portable ? std::error_code(portable, std::generic_category())
                                      : std::error_code(static_cast<int>(code), std::system_category());
  return Error(std::move(text), ec);
}

std::wstring filePath(const std::string& p) {
  std::wstring w = widen(p);
  // The threshold is 260 - 12 = 248 UTF-16 units, so a 247-unit path comes back unchanged and a
  // 248-unit one gets the prefix.
  if (w.size() < MAX_PATH - 12 || w.starts_with(L"\\\\?\\")) return w;
  // The "\\?\" form skips the system's own clean-up, so do it here: full
  // path, "\" separators, no "." or ".." elements.
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // If the path grew between the two calls, or either call fails, the unprefixed path is returned.
  if (got == 0 || got >= n) return w;
  full.resize(got);
  // A UNC path such as \\server\share\f becomes \\?\UNC\server\share\f.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace tarnwick::win32
