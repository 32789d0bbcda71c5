/*
 * Tests downloadWithProgress end to end against a local FaultServer that serves whole bodies,
 * redirects, dropped and stalled connections, slow drips and gzip. Each test builds a TestApp (a
 * session with a recording shell), a TempDir and a server, runs one download into a target, then
 * checks the target, the temporary target + ".part" and the events the shell recorded. ShortLimits
 * changes the process-wide http::limits for a single test and restores them when it goes out of
 * scope. The POSIX headers serve only the test that forks and kills a download.
 */
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "updater/download.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"
#ifdef _WIN32
#include "platform/windows/testing/wine.hpp"
#endif

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::FaultServer;
using testing::readFile;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;

#ifdef _WIN32
// The skip text shared by the two tests that create symbolic links.
constexpr const char* kNoLinks =
    "the test plants a symbolic link, which Windows makes only with a privilege or developer mode, and wine not at all";
#endif

// Shortens the network limits for one test and puts them back afterwards.
struct ShortLimits {
  // The member initializer runs before the constructor body, so the copy holds the untouched
  // limits and the destructor also restores fields a test sets later, such as lowSpeedTime.
  http::Limits saved = http::limits();
  explicit ShortLimits(std::chrono::milliseconds stall) { http::limits().stallTimeout = stall; }
  ~ShortLimits() { http::limits() = saved; }
};

TEST(DownloadWithProgress, ReplacesTheTargetWithTheWholeBody) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  std::string body = testing::pattern(300000);
  srv.file("/f", body);
  writeFile(dir / "a/b/f", "old");
  std::int64_t running = 0;
  // downloadTotal is 300000, the body's length, so the running total ends at 300000 and the total
  // fraction at exactly 300000 / 300000 = 1.0.
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "a/b/f", 1, 300000, &running));
  EXPECT_EQ(readFile(dir / "a/b/f"), body);
  EXPECT_FALSE(exists(dir / "a/b/f.part"));
  EXPECT_EQ(running, 300000);
  // The declared length replaced the caller's size of 1.
  auto files = t.shell.values("update:fileProgress");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back(), 1.0);
  EXPECT_EQ(t.shell.values("update:totalProgress").back(), 1.0);
  // The self-update's download tells the page its bytes too: from 0, ending at all of them.
  const auto transfer = t.shell.sent("update:transfer");
  ASSERT_GE(transfer.size(), 2u);
  EXPECT_EQ(transfer.front()["done"], 0);
  EXPECT_EQ(transfer.back()["done"], 300000);
  EXPECT_EQ(transfer.back()["total"], 300000);
  EXPECT_EQ(transfer.back()["eta"], 0);
}

TEST(DownloadWithProgress, CreatesTheMissingFolderChain) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "abc");
  // Three folders are missing under the temporary folder; a downloadTotal of 0 and a null
  // runningTotal are the unknown and absent cases.
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "x/y/z/f", 3, 0, nullptr));
  EXPECT_EQ(readFile(dir / "x/y/z/f"), "abc");
}

TEST(DownloadWithProgress, A404AfterRedirectsNamesTheAddressPassedIn) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.redirect("/first", "/second");
  srv.redirect("/second", "/gone");
  // /first redirects to /second and then to /gone, which the server does not serve, so the last
  // answer is a 404.
  auto r = downloadWithProgress(t.session, srv.url("/first"), dir / "sub/f", 3, 0, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "download " + srv.url("/first") + " -> http 404");
  EXPECT_FALSE(exists(dir / "sub"));  // not even the folder
}

TEST(DownloadWithProgress, ATransportErrorLeavesNothingNew) {
  TestApp t;
  TempDir dir;
  // A port nothing listens on: bind one, then close it.
  int port = 0;
  {
    FaultServer srv;
    // The port is the text after the last ':' of the base address; the server is destroyed at the
    // closing brace, before the request is sent.
    port = std::stoi(srv.base().substr(srv.base().rfind(':') + 1));
  }
  auto r = downloadWithProgress(t.session, "http://127.0.0.1:" + std::to_string(port) + "/f", dir / "sub/f", 3, 0, nullptr);
  ASSERT_FALSE(r);
  // The connection fails before any byte arrives, so not even the folder chain is created, let
  // alone a temporary file.
  EXPECT_FALSE(exists(dir / "sub"));
}

TEST(DownloadWithProgress, AConnectionDroppedInTheMiddleKeepsTheOldTarget) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  std::string body = testing::pattern(200000);
  srv.dropAfter("/f", body, 70000);
  writeFile(dir / "f", "old");
  auto r = downloadWithProgress(t.session, srv.url("/f"), dir / "f", 200000, 0, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(readFile(dir / "f"), "old");
  std::string part = readFile(dir / "f.part");
  // The server sends at most 70000 bytes before dropping, and the client may not have written all
  // of them, so only a prefix of the body is required; the dropped transfer keeps its temporary
  // file.
  EXPECT_LE(part.size(), 70000u);
  EXPECT_EQ(part, body.substr(0, part.size()));
}

TEST(DownloadWithProgress, AStalledServerFailsAfterTheStallTimeOut) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  ShortLimits limits(300ms);
  std::string body = testing::pattern(100000);
  // The server sends 1000 bytes and then nothing, so only the 300 ms stall limit can end the
  // request; the 10 s bound shows that this limit ended it and not some longer one.
  srv.stallAfter("/f", body, 1000);
  writeFile(dir / "f", "old");
  auto started = std::chrono::steady_clock::now();
  auto r = downloadWithProgress(t.session, srv.url("/f"), dir / "f", 100000, 0, nullptr);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(readFile(dir / "f"), "old");
  // All 1000 bytes arrived before the stall, so the temporary file holds them exactly.
  EXPECT_EQ(readFile(dir / "f.part"), body.substr(0, 1000));
}

TEST(DownloadWithProgress, ABodyThatDripsFailsUnderTheLowSpeedLimit) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  ShortLimits limits(5s);  // a byte every 50 ms never stalls
  // One byte every 20 ms is 50 bytes a second; with lowSpeedTime at 1 s, the low-speed rule must
  // end the request long before the 20 s the whole body would take.
  http::limits().lowSpeedTime = 1s;
  std::string body = testing::pattern(1000);
  // Ends on its own after 20 s, so a download without the limit fails rather than hangs.
  srv.slow("/f", body, 1, 20ms);
  writeFile(dir / "f", "old");
  auto started = std::chrono::steady_clock::now();
  auto r = downloadWithProgress(t.session, srv.url("/f"), dir / "f", 1000, 0, nullptr);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
  EXPECT_LT(took, 15s);
  EXPECT_EQ(readFile(dir / "f"), "old");
}

TEST(DownloadWithProgress, AGzipBodyKeepsTheCallersSize) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineSendsGzipAsIs;
#endif
  TestApp t;
  TempDir dir;
  FaultServer srv;
  std::string body(100000, 'z');  // compresses to a few hundred bytes
  srv.gzip("/f", body);
  // The caller's 50000 is half the decoded length; the fraction has to count decoded bytes against
  // it.
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "f", 50000, 0, nullptr));
  EXPECT_EQ(readFile(dir / "f"), body);
  auto fractions = t.shell.values("update:fileProgress");
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 2.0);  // 100000 / 50000, not divided by the encoded length
}

TEST(DownloadWithProgress, ALeftoverTemporaryFileIsTruncated) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "short");
  // The leftover is longer than the new body: without truncation, bytes 5 to 99999 of 'L' would
  // remain after "short" in the target.
  writeFile(dir / "f.part", std::string(100000, 'L'));
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "f", 5, 0, nullptr));
  EXPECT_EQ(readFile(dir / "f"), "short");
  EXPECT_FALSE(exists(dir / "f.part"));
}

TEST(DownloadWithProgress, ATargetThatCannotBeReplacedKeepsTheCompleteTemporaryFile) {
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "new body");
  // The target path is a folder with a file in it, so every replace attempt fails; the complete
  // temporary file and the folder's contents must both survive.
  writeFile(dir / "f/inside", "keep");
  auto started = std::chrono::steady_clock::now();
  auto r = downloadWithProgress(t.session, srv.url("/f"), dir / "f", 8, 0, nullptr);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "failed to replace " + (dir / "f") + " after 10 attempts");
  EXPECT_GE(took, 1900ms);  // ten waits of 200 ms
  EXPECT_EQ(readFile(dir / "f.part"), "new body");
  EXPECT_EQ(readFile(dir / "f/inside"), "keep");
}

TEST(DownloadWithProgress, EventsWithoutASinkAreDropped) {
  const Session session;  // no window yet
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "abc");
  ASSERT_TRUE(downloadWithProgress(session, srv.url("/f"), dir / "f", 3, 3, nullptr));
  EXPECT_EQ(readFile(dir / "f"), "abc");
}

// A link planted where the temporary file goes is replaced, never written through.
TEST(DownloadWithProgress, ALinkAtTheTemporaryPathIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinks;
#endif
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "new");
  writeFile(dir / "victim", "precious");
  // If the sink followed this link, victim would become "new"; the file moved into f must be a
  // regular file, not the link.
  std::filesystem::create_symlink(dir / "victim", dir / "f.part");
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "f", 3, 0, nullptr));
  EXPECT_EQ(readFile(dir / "victim"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "f"));
  EXPECT_EQ(readFile(dir / "f"), "new");
}

// A folder the player linked elsewhere on purpose keeps working.
TEST(DownloadWithProgress, AFolderLinkedElsewhereIsWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinks;
#endif
  TestApp t;
  TempDir dir;
  FaultServer srv;
  srv.file("/f", "pak");
  std::filesystem::create_directories(dir / "elsewhere");
  // Unlike the link at the temporary path itself, a link in the folder part of the path is
  // followed: the file lands in elsewhere.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "data");
  ASSERT_TRUE(downloadWithProgress(t.session, srv.url("/f"), dir / "data/a.pak", 3, 0, nullptr));
  EXPECT_EQ(readFile(dir / "elsewhere/a.pak"), "pak");
}

// A process killed in the middle of a download leaves the target either as
// it was or complete, never partial.
TEST(DownloadWithProgress, SigkillLeavesTheTargetOldOrComplete) {
#ifdef _WIN32
  GTEST_SKIP() << "the download is killed in a forked child, and Windows has no fork; the one-step replace under it "
                  "(MoveFileExW) is checked in platform_process_test";
#else
  TempDir dir;
  FaultServer srv;
  // 2 << 20 is 2 MiB, sent in 64 KiB pieces every 8 ms: 32 pieces, about 256 ms in all.
  const std::string body = testing::pattern(2 << 20);
  srv.slow("/f", body, 64 * 1024, 8ms);  // about 0.3 s in all
  bool sawOld = false, sawNew = false;
  // Killed early, half-way, late; the last one is left to finish (killed
  // only if it is still going after 30 s), since a fixed delay long enough
  // for a loaded machine cannot be known.
  constexpr int kLetItFinish = -1;
  for (int delayMs : {30, 120, 250, kLetItFinish}) {
    writeFile(dir / "f", "old");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child downloads with an empty session and leaves through _exit, which skips the atexit
      // handlers and static destructors it inherited from the test process.
      auto r = downloadWithProgress(Session{}, srv.url("/f"), dir / "f", static_cast<std::int64_t>(body.size()), 0, nullptr);
      ::_exit(r ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    if (delayMs == kLetItFinish) {
      // Polls without blocking: up to 3000 checks 10 ms apart, about 30 s, before the child is
      // killed.
      for (int i = 0; i < 3000 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the download left alone did not finish well";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    // A child that has not ended is killed and then reaped, so no zombie is left before the next
    // round.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    // The target must be exactly "old" or exactly the body; the size check comes first so a
    // partial file reports its length.
    std::string now = readFile(dir / "f");
    if (now == "old") {
      sawOld = true;
    } else {
      EXPECT_EQ(now.size(), body.size()) << "killed after " << delayMs << " ms";
      EXPECT_TRUE(now == body) << "killed after " << delayMs << " ms";
      sawNew = true;
    }
  }
  // Both outcomes must appear across the four rounds: at least one kill must land before the
  // replace, and the round left to finish must produce the new file.
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
#endif
}

}  // namespace
}  // namespace tarnwick::updater
