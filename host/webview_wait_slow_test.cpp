// The profile wait against a real lock held by another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "core/log.hpp"
#include "host/webview_wait.hpp"
#include "platform/fs.hpp"
#include "platform/profile_lock.hpp"

namespace tarnwick::launcher {
namespace {

using namespace std::chrono_literals;

// Points APPDATA at a fresh temporary folder for one test, then restores the former value and
// deletes the folder afterwards.
struct TempAppData {
  std::filesystem::path path;
  // Member initializers run before the constructor body, so this captures APPDATA before it is
  // replaced.
  std::optional<std::string> saved = fs::getEnv("APPDATA");
  TempAppData() {
    char tmpl[] = "/tmp/webview_wait_test.XXXXXX";
    path = ::mkdtemp(tmpl);
    ::setenv("APPDATA", path.c_str(), 1);
  }
  ~TempAppData() {
    if (saved) ::setenv("APPDATA", saved->c_str(), 1); else ::unsetenv("APPDATA");
    std::filesystem::remove_all(path);
  }
  std::string lockFile() const {
    // The lock file for the temporary folder and this test executable; the tests hold it while
    // waitForPreviousWebView runs.
    return profile::lockFilePath(profile::profileDirFor(path.string(), *fs::executablePath()));
  }
};

// A child process that holds the lock for `hold` (forever when zero) and
// tells the parent once it does.
struct LockHolderProcess {
  pid_t pid = -1;
  LockHolderProcess(const std::string& file, std::chrono::milliseconds hold) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    int ready[2];
    if (::pipe(ready) != 0) return;
    // The parent blocks reading the pipe until the child writes its byte after flock succeeds, so
    // the wait under test never starts before the lock is held.
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      if (hold.count() == 0) {
        // With a zero hold the child sleeps until the destructor's SIGKILL ends it.
        for (;;) ::pause();
      }
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      ::_exit(0);  // closing the file releases the lock
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolderProcess() {
    // pid stays -1 when pipe or fork failed; otherwise the child is killed and reaped so that none
    // outlives the test.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::vector<std::string> captureWait(std::chrono::steady_clock::duration& took) {
  std::vector<std::string> lines;
  // Keeps each captured record from its 21st character on, so the regex below sees the message
  // itself.
  log::Capture cap([&](std::string_view l) { lines.emplace_back(l.substr(20)); });
  const auto start = std::chrono::steady_clock::now();
  waitForPreviousWebView();
  took = std::chrono::steady_clock::now() - start;
  return lines;
}

double secondsIn(const std::string& line) {
  std::smatch m;
  static const std::regex re(R"(^\[WebView2\] waited ([0-9.]+)(ms|s) for the previous WebView2 to close\n$)");
  if (!std::regex_match(line, m, re)) return -1;
  // Milliseconds are scaled to seconds, so "50ms" gives 0.05; a line that does not match gives -1.
  return std::stod(m[1]) / (m[2] == "ms" ? 1000.0 : 1.0);
}

TEST(WaitForPreviousWebView, NoLockFileMeansNoWaitAndNoRecord) {
  TempAppData appData;
  std::chrono::steady_clock::duration took;
  // Without a lock file the first probe settles it, so there is no record and the call takes well
  // under one 50 ms pause.
  EXPECT_TRUE(captureWait(took).empty());
  EXPECT_LT(took, 50ms);
  // A lock file nobody holds opens at the first try.
  std::filesystem::create_directories(std::filesystem::path(appData.lockFile()).parent_path());
  { std::ofstream(appData.lockFile()) << ""; }
  EXPECT_TRUE(captureWait(took).empty());
  EXPECT_LT(took, 50ms);
}

TEST(WaitForPreviousWebView, GoesOnSoonAfterTheLockIsReleased) {
  TempAppData appData;
  LockHolderProcess holder(appData.lockFile(), 3000ms);
  ASSERT_GT(holder.pid, 0);
  std::chrono::steady_clock::duration took;
  const auto lines = captureWait(took);
  ASSERT_EQ(lines.size(), 1u);
  const double logged = secondsIn(lines[0]);
  // A 3 s hold should be logged near 3 s, give or take start-up time and the 50 ms polling step.
  EXPECT_GT(logged, 2.7) << lines[0];
  EXPECT_LT(logged, 3.5) << lines[0];
  // Rounded to 10 ms: at most two decimals.
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"( ([0-9]+|[0-9]+\.[0-9]{1,2})s for)"))) << lines[0];
}

TEST(WaitForPreviousWebView, GivesUpAfterFifteenSeconds) {
  TempAppData appData;
  LockHolderProcess holder(appData.lockFile(), 0ms);
  ASSERT_GT(holder.pid, 0);
  std::chrono::steady_clock::duration took;
  const auto lines = captureWait(took);
  ASSERT_EQ(lines.size(), 1u);
  const double logged = secondsIn(lines[0]);
  EXPECT_GE(logged, 15.0) << lines[0];
  EXPECT_LT(logged, 15.5) << lines[0];
  // The loop ends only once 15 s have passed since the first try, so the real time taken is at
  // least that long.
  EXPECT_GE(took, 15s);
}

}  // namespace
}  // namespace tarnwick::launcher
