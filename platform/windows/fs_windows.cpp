#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/windows/win32.hpp"

#include <shellapi.h>

namespace tarnwick::fs {

using win32::filePath;
using win32::lastError;
using win32::narrow;
using win32::widen;

namespace {
// The 32-bit handle values Windows guarantees for every kernel handle, so the
// portable classes can keep them in a long.
HANDLE toHandle(long h) { return LongToHandle(h); }
long fromHandle(HANDLE h) { return HandleToLong(h); }
}  // namespace

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(lastError("GetModuleFileName"));
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> resolveLinks(const std::string& p) {
  win32::Handle h(::CreateFileW(filePath(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(lastError("realpath " + p));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(lastError("realpath " + p));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // The system answers in the long-path form; hand back the ordinary one.
  if (buf.starts_with(L"\\\\?\\UNC\\"))
    buf = L"\\\\" + buf.substr(8);
  else if (buf.starts_with(L"\\\\?\\"))
    buf = buf.substr(4);
  return narrow(buf);
}

Result<std::string> workingDirectory() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return fail(lastError("getwd"));
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return fail(lastError("getwd"));
  buf.resize(got);
  return narrow(buf);
}

std::optional<std::string> getEnv(const char* name) {
  const std::wstring wname = widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Zero with no error: the variable exists and is empty.
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got >= n) return std::nullopt;  // changed between the two calls
  buf.resize(got);
  return narrow(buf);
}

std::vector<std::string> arguments(int, char**) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!wide) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::string homeDir() {
  if (auto h = getEnv("USERPROFILE"); h && !h->empty()) return *h;
  auto drive = getEnv("HOMEDRIVE");
  auto rest = getEnv("HOMEPATH");
  if (drive && rest && !rest->empty()) return *drive + *rest;
  return "";
}

Result<FileInfo> stat(const std::string& p) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(filePath(p).c_str(), GetFileExInfoStandard, &a)) return fail(lastError("stat " + p));
  const auto size = (static_cast<std::int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  return FileInfo{size, (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// Windows keeps no permission bits; `mode` has nothing to map to.
Status mkdirAll(const std::string& p, unsigned /*mode*/) {
  if (p.empty()) return {};
  if (auto st = stat(p)) {
    if (st->isDir) return {};
    return fail(Error(fmt::format("mkdir {}: not a directory", p), std::make_error_code(std::errc::not_a_directory)));
  }
  std::string parent = path::dir(p);
  // Stop at a root: "C:", "C:\", "\" or a share's "\\server\share".
  const bool root = parent == p || parent == "." || parent == "\\" || parent == "/" ||
                    (parent.size() <= 3 && parent.size() >= 2 && parent[1] == ':');
  if (!root) {
    if (auto r = mkdirAll(parent, 0); !r) return r;
  }
  if (!::CreateDirectoryW(filePath(p).c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // Another task may have created it just now.
    if (err == ERROR_ALREADY_EXISTS)
      if (auto st = stat(p); st && st->isDir) return {};
    return fail(win32::systemError(err, "mkdir " + p));
  }
  return {};
}

namespace {

// After `step` failed with `err`: when that is access denied on a target
// marked read-only and `readOnly` allows it, clears that one attribute and
// runs `step` again. A second failure puts the attribute back, so a failed
// step leaves the target as it was.
template <class Step>
Status clearReadOnlyAndRetry(DWORD err, const std::wstring& target, IfReadOnly readOnly, const std::string& what,
                             Step step) {
  if (err != ERROR_ACCESS_DENIED || readOnly != IfReadOnly::Clear) return fail(win32::systemError(err, what));
  const DWORD attrs = ::GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !::SetFileAttributesW(target.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return fail(win32::systemError(err, what));
  if (step()) return {};
  const DWORD again = ::GetLastError();
  (void)::SetFileAttributesW(target.c_str(), attrs);
  return fail(win32::systemError(again, what));
}

}  // namespace

Status remove(const std::string& p, IfReadOnly readOnly) {
  const std::wstring w = filePath(p);
  auto del = [&] { return ::DeleteFileW(w.c_str()) != 0; };
  if (del()) return {};
  const DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED) {
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      if (::RemoveDirectoryW(w.c_str())) return {};
      return fail(win32::systemError(err, "remove " + p));
    }
  }
  return clearReadOnlyAndRetry(err, w, readOnly, "remove " + p, del);
}

// One step: the target is replaced as part of the rename, and the call returns
// only once the change is on disk (MOVEFILE_WRITE_THROUGH).
Status rename(const std::string& from, const std::string& to, IfReadOnly readOnly) {
  const std::wstring wfrom = filePath(from);
  const std::wstring wto = filePath(to);
  auto move = [&] {
    return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  if (move()) return {};
  return clearReadOnlyAndRetry(::GetLastError(), wto, readOnly, "rename " + from + " " + to, move);
}

// Nothing to do: rename() writes through already, and Windows has no handle
// for a folder's own entries to flush.
Status syncDir(const std::string& /*dirPath*/) { return {}; }

Result<std::int64_t> freeSpace(const std::string& dirPath) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(filePath(dirPath).c_str(), &available, nullptr, nullptr))
    return fail(lastError("free space " + dirPath));
  return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace tarnwick::fs

namespace tarnwick::fs {

namespace {

Status writeAll(HANDLE h, std::string_view s, std::string_view what) {
  while (!s.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(s.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, s.data(), chunk, &written, nullptr)) return fail(lastError(what));
    s.remove_prefix(written);
  }
  return {};
}

// Everyone may go on reading, writing, renaming or removing the file while we
// hold it, as on Linux; only the web view's lock file is held exclusively.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void FileHandle::reset(long h) {
  if (handle_ >= 0) ::CloseHandle(toHandle(handle_));
  handle_ = h;
}

Result<AppendFile> AppendFile::open(const std::string& p, unsigned /*mode*/) {
  // Append-only access: the system puts every write at the current end.
  HANDLE h = ::CreateFileW(filePath(p).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open " + p));
  return AppendFile(fromHandle(h));
}

Status AppendFile::write(std::string_view s) { return writeAll(toHandle(handle_.get()), s, "write"); }

void writeStderr(std::string_view s) {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h && h != INVALID_HANDLE_VALUE) (void)writeAll(h, s, "write");
}

std::string localTimestamp() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

Result<WriteFile> WriteFile::create(const std::string& p) {
  const std::wstring w = filePath(p);
  // A file or a link at p goes first (DeleteFileW removes a link itself);
  // whatever stays, a folder included, makes CREATE_NEW fail.
  (void)::DeleteFileW(w.c_str());
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open " + p));
  return WriteFile(fromHandle(h), p);
}

Result<WriteFile> WriteFile::openToContinue(const std::string& p) {
  HANDLE h = ::CreateFileW(filePath(p).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open " + p));
  WriteFile f(fromHandle(h), p);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return fail(lastError("stat " + p));
  // A link (reparse point) or a folder is not a file of ours.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return fail(systemError(EINVAL, "open " + p));
  return f;
}

Result<std::size_t> WriteFile::read(std::span<char> buf) {
  if (!handle_.valid()) return fail(systemError(EBADF, "read " + path_));
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(toHandle(handle_.get()), buf.data(), want, &got, nullptr)) return fail(lastError("read " + path_));
  return static_cast<std::size_t>(got);
}

Status WriteFile::write(std::string_view data) {
  if (!handle_.valid()) return fail(systemError(EBADF, "write " + path_));
  return writeAll(toHandle(handle_.get()), data, "write " + path_);
}

Status WriteFile::truncateHere() {
  if (!::SetEndOfFile(toHandle(handle_.get()))) return fail(lastError("truncate " + path_));
  return {};
}

Status WriteFile::sync() {
  if (!handle_.valid()) return fail(systemError(EBADF, "sync " + path_));
  if (!::FlushFileBuffers(toHandle(handle_.get()))) return fail(lastError("sync " + path_));
  return {};
}

Status WriteFile::close() {
  if (!handle_.valid()) return fail(systemError(EBADF, "close " + path_));
  if (!::CloseHandle(toHandle(handle_.release()))) return fail(lastError("close " + path_));
  return {};
}

// The system writes back on its own schedule; FlushFileBuffers waits for all of it.
void WriteFile::startWriteback(std::int64_t, std::int64_t) {}

Result<ReadFile> ReadFile::open(const std::string& p) {
  HANDLE h = ::CreateFileW(filePath(p).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open " + p));
  ReadFile f(fromHandle(h), p);
  // A pipe or a device (a name like NUL or COM1) is no file of ours: its reads may wait forever.
  if (::GetFileType(h) != FILE_TYPE_DISK)
    return fail(Error("open " + p + ": not a regular file", std::make_error_code(std::errc::invalid_argument)));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return fail(lastError("stat " + p));
  f.size_ = size.QuadPart;
  return f;
}

Result<std::size_t> ReadFile::read(std::span<char> buf) {
  if (!handle_.valid()) return fail(systemError(EBADF, "read " + path_));
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(toHandle(handle_.get()), buf.data(), want, &got, nullptr)) return fail(lastError("read " + path_));
  return static_cast<std::size_t>(got);
}

Result<std::size_t> ReadFile::readAt(std::int64_t offset, std::span<char> buf) {
  if (!handle_.valid()) return fail(systemError(EBADF, "read " + path_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(toHandle(handle_.get()), buf.data(), want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(lastError("read " + path_));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace tarnwick::fs

namespace tarnwick::fs {

// Windows runs a program by its name, not by permission bits: nothing to
// change, but a missing file is still reported.
Status makeExecutableLikeReadable(const std::string& p) {
  if (auto st = stat(p); !st) return fail(st.error());
  return {};
}

}  // namespace tarnwick::fs
