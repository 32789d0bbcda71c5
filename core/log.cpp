#include "core/log.hpp"

#include <mutex>
#include <optional>

#include "core/paths.hpp"
#include "platform/fs.hpp"

namespace tarnwick::log {

namespace {
std::mutex g_mu;
std::optional<fs::AppendFile> g_file;  // absent: standard error
std::function<void(std::string_view)>* g_capture = nullptr;
}  // namespace

void record(std::string_view message) {
  std::string line = fs::localTimestamp();
  line.push_back(' ');
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_mu);
  if (g_capture) {
    (*g_capture)(line);
  } else if (g_file) {
    (void)g_file->write(line);  // a record that cannot be written is lost
  } else {
    fs::writeStderr(line);
  }
}

void initLogging() {
  if (!fs::mkdirAll(paths::userDataRoot(), 0755)) return;
  const std::string file = paths::logFilePath();
  auto f = fs::AppendFile::open(file, 0600);
  if (!f) return;
  {
    std::lock_guard lock(g_mu);
    g_file.emplace(std::move(*f));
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

void resetForTesting() {
  std::lock_guard lock(g_mu);
  g_file.reset();
}

}  // namespace tarnwick::log
