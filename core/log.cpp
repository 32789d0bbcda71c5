#include "core/log.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/paths.hpp"
#include "platform/fs.hpp"

namespace tarnwick::log {

namespace {

// 5 MiB: a day or more of a launcher left open (the status request every
// 10 s writes four or five records with the whole answer, some 0.5 KB in
// all), and the log folder stays under twice that with one older generation.
constexpr std::int64_t kRotateSize = 5 << 20;

std::mutex g_mu;
std::optional<fs::AppendFile> g_file;  // absent: standard error
std::string g_path;                    // of the open log file
std::int64_t g_size = 0;               // its length as far as this process knows
std::int64_t g_retryAt = 0;            // after a rotation that failed
std::int64_t g_rotateSize = kRotateSize;
std::function<void(std::string_view)>* g_capture = nullptr;

std::string olderGeneration(const std::string& path) { return path + ".1"; }

// Moves a log file that has passed the limit aside, dropping the older generation.
// Best effort: a file that cannot be moved (another launcher holds it on
// Windows) stays and keeps growing until a later try.
bool moveAsideIfLarge(const std::string& path) {
  auto st = fs::stat(path);
  if (!st || st->size <= g_rotateSize) return false;
  return fs::rename(path, olderGeneration(path)).has_value();
}

std::int64_t sizeOf(const std::string& path) {
  auto st = fs::stat(path);
  return st ? st->size : 0;
}

// Under g_mu, after a write: once the file has passed the limit it becomes
// the older generation and a fresh file takes its place. Another launcher
// writing the same log may have rotated it already; then the path names a
// new, small file, which is only reopened.
void rotateIfDue() {
  if (g_size <= g_rotateSize || g_size < g_retryAt) return;
  g_file.reset();  // Windows renames no open file
  const bool moved = moveAsideIfLarge(g_path);
  auto f = fs::AppendFile::open(g_path, 0600);
  if (!f) return;  // later records go to standard error
  g_file.emplace(std::move(*f));
  g_size = sizeOf(g_path);
  g_retryAt = moved ? 0 : g_size + g_rotateSize / 4;
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back to the first byte of a character: no half character in the log.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} [{} more bytes not logged]", text.substr(0, cut), text.size() - cut);
}

void record(std::string_view message) {
  std::string line = fs::localTimestamp();
  line.push_back(' ');
  line.append(excerpt(message, kMaxRecord));
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_mu);
  if (g_capture) {
    (*g_capture)(line);
  } else if (g_file) {
    // A record that cannot be written is lost.
    if (g_file->write(line)) g_size += static_cast<std::int64_t>(line.size());
    rotateIfDue();
  } else {
    fs::writeStderr(line);
  }
}

void initLogging() {
  if (!fs::mkdirAll(paths::userDataRoot(), 0755)) return;
  const std::string file = paths::logFilePath();
  {
    std::lock_guard lock(g_mu);
    (void)moveAsideIfLarge(file);
    auto f = fs::AppendFile::open(file, 0600);
    if (!f) return;
    g_file.emplace(std::move(*f));
    g_path = file;
    g_size = sizeOf(file);
    g_retryAt = 0;
  }
  logf("Log file path: {}", file);
}

Capture::Capture(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mu);
  g_capture = new std::function<void(std::string_view)>(std::move(sink));
}

Capture::~Capture() {
  std::lock_guard lock(g_mu);
  delete g_capture;
  g_capture = nullptr;
}

void resetForTesting(std::int64_t rotateSize) {
  std::lock_guard lock(g_mu);
  g_file.reset();
  g_path.clear();
  g_size = g_retryAt = 0;
  g_rotateSize = rotateSize > 0 ? rotateSize : kRotateSize;
}

}  // namespace tarnwick::log
