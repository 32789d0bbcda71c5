#pragma once

// Test helpers: a scratch folder, small files, bounded polling, and a look at
// our own child processes. Test code only.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
#ifdef _WIN32
    // No mkdtemp: a new name until one is free (create_directory fails on an existing one).
    static std::atomic<unsigned> serial{0};
    const auto base = std::filesystem::temp_directory_path();
    const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0;; ++i) {
      if (i == 1000) std::abort();
      auto p = base / ("tarnwick-" + std::to_string(seed ^ (serial++ * 2654435761u)));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p.string();
        break;
      }
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
#endif
  }
  ~ScratchDir() {
    std::error_code ec;
    // A test may have taken the write permission away to make a step fail.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& p, const std::string& content, std::filesystem::perms mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::filesystem::permissions(p, mode);
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// A path in UTF-8, as our own file calls take them (on Windows a plain
// std::string would be read in the ANSI code page).
inline std::string readFile(const std::string& p) {
  return readFile(std::filesystem::path(std::u8string(p.begin(), p.end())));
}

// Sets or removes an environment variable of this process (and of the
// processes it starts from now on).
inline void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());  // an empty value would remove it there
#else
  ::setenv(name, value.c_str(), 1);
#endif
}
inline void unsetEnv(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// Polls `ready` every 10 ms until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Our children that have ended but were not reaped (Windows keeps none).
inline int zombieChildren() {
#ifdef _WIN32
  return 0;
#else
  int n = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string stat = readFile(e.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++n;
  }
  return n;
#endif
}

}  // namespace tarnwick::testing
