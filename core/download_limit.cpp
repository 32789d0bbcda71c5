/*
 * Reads and writes the player's download limit file. read accepts only one unsigned decimal
 * number, optionally followed by line ends, and returns 0 for anything else. write checks the
 * range first, then replaces the whole file with the number and a line end.
 */
#include "core/download_limit.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::downloadlimit {

std::string filePath() { return path::join({paths::userDataRoot(), std::string(kFileName)}); }

std::int64_t read(const std::string& file) {
  auto st = fs::stat(file);
  if (!st || st->isDir) return 0;
  auto f = fs::ReadFile::open(file);
  if (!f) return 0;
  // One number and a line end; anything longer is not ours.
  char buf[32];
  std::size_t have = 0;
  for (;;) {
    auto n = f->read(std::span<char>(buf + have, sizeof buf - have));
    if (!n) return 0;
    if (*n == 0) break;
    have += *n;
    // Filling all 32 bytes means the text is longer than any number this file accepts, so it is
    // treated as malformed.
    if (have == sizeof buf) return 0;
  }
  std::string_view text(buf, have);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return 0;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v never passes 10*kMax+9 and cannot overflow; "8000000001"
    // fails at its last digit.
    if (v > kMax) return 0;
  }
  return v;
}

Status write(const std::string& file, std::int64_t bytesPerSecond) {
  if (bytesPerSecond < 0 || bytesPerSecond > kMax) return failf("download limit out of range: {}", bytesPerSecond);
  return fs::writeFileAtomically(file, fmt::format("{}\n", bytesPerSecond));
}

}  // namespace tarnwick::downloadlimit
