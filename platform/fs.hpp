#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

// File system and environment facilities. One implementation file per OS.
namespace tarnwick::fs {

// The running executable's full path as the system reports it (links not resolved).
Result<std::string> executablePath();
// The path with every symbolic link resolved.
Result<std::string> resolveLinks(const std::string& p);
Result<std::string> workingDirectory();
// The value of an environment variable; absent when the variable is not set.
std::optional<std::string> getEnv(const char* name);
// The user's home folder; empty when none is known.
std::string homeDir();
// The command-line arguments after the program name, in UTF-8 (on Windows
// read from the wide command line: main's argv holds the ANSI code page there).
std::vector<std::string> arguments(int argc, char** argv);

struct FileInfo {
  std::int64_t size = 0;
  bool isDir = false;
};
// Examines a path; a missing path gives an error whose isNotFound() is true.
Result<FileInfo> stat(const std::string& p);

// Creates the folder and every missing ancestor with `mode`; an existing folder is no failure.
Status mkdirAll(const std::string& p, unsigned mode = 0755);
// What a removal or a rename does with a file marked read-only at its target.
// Windows refuses to remove or replace such a file (access denied); a player's
// client copied from a disc or restored from a backup has them. Linux ignores
// a file's own mode for both (the folder's decides), so there it changes nothing.
enum class IfReadOnly {
  Refuse,
  // For files the launcher owns: after an access denial, the target's
  // read-only attribute alone is cleared (the others kept) and the step tried
  // once more; when that fails too, the attribute is put back.
  Clear,
};
Status remove(const std::string& p, IfReadOnly readOnly = IfReadOnly::Refuse);
// Renames over an existing target in one step where the OS allows it.
Status rename(const std::string& from, const std::string& to, IfReadOnly readOnly = IfReadOnly::Refuse);
// Makes a finished rename in `dirPath` survive a power cut (no-op where the OS has no such call).
Status syncDir(const std::string& dirPath);
// Bytes that an unprivileged writer can still put on the file system holding
// the existing folder `dirPath`. Linux: statvfs (f_bavail x f_frsize);
// Windows: GetDiskFreeSpaceExW's free bytes available to the caller.
Result<std::int64_t> freeSpace(const std::string& dirPath);

}  // namespace tarnwick::fs

namespace tarnwick::fs {

// Owns one open OS file handle and closes it when destroyed (errors ignored);
// the file classes below build on it.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(long h) : handle_(h) {}
  FileHandle(FileHandle&& o) noexcept : handle_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~FileHandle() { reset(); }

  long get() const { return handle_; }
  bool valid() const { return handle_ >= 0; }
  long release() {
    long h = handle_;
    handle_ = -1;
    return h;
  }
  void reset(long h = -1);

 private:
  long handle_ = -1;
};

// A file opened for appending whole records; closed when destroyed.
class AppendFile {
 public:
  // Creates the file with `mode` when missing; never truncates.
  static Result<AppendFile> open(const std::string& p, unsigned mode);
  // Writes all of `s` (one system call where possible, so concurrent writers don't mix).
  Status write(std::string_view s);

 private:
  explicit AppendFile(long h) : handle_(h) {}
  FileHandle handle_;
};

// Writes to the process's standard error, ignoring failures.
void writeStderr(std::string_view s);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localTimestamp();

}  // namespace tarnwick::fs

// ---- Streaming whole files: download temporaries and digests ----
namespace tarnwick::fs {

// A file written from start to end, permission bits 0666 less the umask.
// Closed (errors ignored) when destroyed; call close() to learn whether the
// close itself failed.
class WriteFile {
 public:
  // A new file: whatever stands at `p` (a file, or a link, which is removed,
  // never followed) goes first, then the file is created exclusively, so the
  // bytes never land anywhere but in a file of our own. Folders above `p` may
  // be links. (Windows: DeleteFileW, then CreateFileW with CREATE_NEW and
  // FILE_FLAG_OPEN_REPARSE_POINT.)
  static Result<WriteFile> create(const std::string& p);
  // An existing regular file of our own, to read from its start and then
  // write on after its end; a link at `p` is refused, never followed.
  static Result<WriteFile> openToContinue(const std::string& p);
  // Reads up to buf.size() bytes from the current position; 0 at the end.
  Result<std::size_t> read(std::span<char> buf);
  // Writes all of `data`.
  Status write(std::string_view data);
  // Ends the file at the current position (after reads, where the next write
  // would go): what followed is cut off. (Windows: SetEndOfFile.)
  Status truncateHere();
  // Flushes the content to stable storage.
  Status sync();
  Status close();
  // Starts writing the given range back to disk without waiting for it, so a
  // later sync() has less left to wait for. Best effort: failures are ignored.
  void startWriteback(std::int64_t offset, std::int64_t length);
  const std::string& path() const { return path_; }

 private:
  WriteFile(long h, std::string p) : handle_(h), path_(std::move(p)) {}
  FileHandle handle_;
  std::string path_;
};

// A file read from start to end with plain reads. Closed when destroyed.
class ReadFile {
 public:
  // Only a regular file (links followed), opened without waiting: a FIFO or
  // a device at `p` would hold the open or the reads forever, a folder gives
  // no bytes. Anything else fails with "open PATH: not a regular file".
  // (Linux: O_NONBLOCK, then S_ISREG by fstat; Windows: GetFileType must say
  // FILE_TYPE_DISK.)
  static Result<ReadFile> open(const std::string& p);
  // Reads up to buf.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buf);
  // Reads up to buf.size() bytes from `offset`, the position for read()
  // left undefined; 0 past the end. (Windows: ReadFile with an OVERLAPPED offset.)
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf);
  // The file's length when it was opened, from the open handle: a caller
  // that wants the length and maybe the bytes needs no look-up by name.
  std::int64_t size() const { return size_; }

 private:
  ReadFile(long h, std::string p) : handle_(h), path_(std::move(p)) {}
  FileHandle handle_;
  std::string path_;
  std::int64_t size_ = 0;
};

}  // namespace tarnwick::fs

// --- Execute permission for downloaded programs ---
namespace tarnwick::fs {

// Downloads arrive without execute permission (the manifest carries no modes).
// Gives the regular file at `p` the execute bits that match its read bits
// (owner, group, others) and changes nothing else; symbolic links are not
// followed. A no-op where the OS has no such bits.
Status makeExecutableLikeReadable(const std::string& p);

// Replaces the small state file `file` with `contents` in one step: written
// to a temporary beside it, flushed, renamed over it, its folder made first.
// On failure the old file is as it was and no temporary is left behind.
Status writeFileAtomically(const std::string& file, std::string_view contents);

}  // namespace tarnwick::fs
