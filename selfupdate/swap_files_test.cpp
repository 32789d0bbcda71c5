// The check and swap on real files, against a web server on loopback, with a
// copy of an executable standing in for the running launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <map>
#include <thread>

#include "platform/http.hpp"
#include "platform/testing/http_cases.hpp"
#include "platform/testing/scratch.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "platform/testing/tls_identity.hpp"
#endif
#include "selfupdate/selfupdate.hpp"
#include "selfupdate/test_support.hpp"
#include "updater/download.hpp"
#include "updater/fault_server.hpp"

namespace tarnwick::selfupdate {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tarnwick::testing::readFile;
using tarnwick::testing::ScratchDir;
using tarnwick::testing::waitFor;
using tarnwick::testing::writeFile;
using testing::FakeShell;
using testing::LogRecorder;
using namespace std::chrono_literals;

// The game's web server as far as the self-update sees it.
class WebServer {
 public:
  // Every GET goes to one catch-all handler that looks the path up in routes_. A path with no
  // route gets a plain 404, and AMissingDownloadFailsWithTheDownloadError relies on that.
  WebServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler is copied out under the lock and called after the lock is released. A slow
      // route, such as the 1500 ms description, then never blocks route() calls made from the test
      // thread.
      std::function<void(httplib::Response&)> h;
      {
        std::lock_guard lock(mu_);
        if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
      }
      if (h) {
        h(res);
      } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
      }
    });
    // One request per connection, and every answer says so, so no idle
    // connection holds up the shutdown. The keep-alive time is also how long
    // a new connection may take to send its request (at 0, 10 ms: a loaded
    // machine got empty replies).
    server_.set_keep_alive_timeout(2);
    // Together with the two-second keep-alive above, each connection serves one request and then
    // closes.
    server_.set_keep_alive_max_count(1);
    // The port is picked by the system on loopback only, so tests running at once do not collide;
    // base() builds its address from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread. The wait below keeps a test from
    // connecting before the server accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    waitFor([&] { return server_.is_running(); }, 5s);
  }
  // stop() has to come before join(), or the listening thread would never return and join() would
  // hang.
  ~WebServer() {
    server_.stop();
    thread_.join();
  }

  // The base has no trailing slash: seams() adds one for baseURL, and paths appended to it start
  // with "/".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, std::function<void(httplib::Response&)> h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  // The body is moved into the route's closure, so each request sends the same bytes; the type
  // defaults to a binary download.
  void file(const std::string& path, std::string body, const std::string& type = "application/octet-stream") {
    route(path, [body = std::move(body), type](httplib::Response& res) { res.set_content(body, type); });
  }
  // The digest and size are served exactly as given. Tests can therefore describe a wrong digest,
  // an upper-case one, or a size that no download is checked against.
  void describe(const std::string& sha256, std::size_t size, const std::string& url) {
    file("/client/launcher.php",
         nlohmann::json{{"name", "launcher"}, {"size", size}, {"sha256", sha256}, {"url", url}}.dump(),
         "application/json");
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::function<void(httplib::Response&)>> routes_;
};

// An empty string comes back when hashing the file fails.
std::string digestOf(const std::string& p) {
  auto d = updater::sha256File(p);
  return d ? d->hex : "";
}

// The published launcher: a script that leaves word of its start beside itself.
const std::string kNewLauncher =
    "#!/bin/sh\n"
    "{ echo \"$@\"; pwd -P; } > \"$0.tmp\"\n"
    "mv \"$0.tmp\" \"$(dirname \"$0\")/started\"\n";

// Each test starts from the same tree: a running launcher in app/, a symlink to it outside app/
// (not on Windows), and the published script beside them. resetForTesting runs both before and
// after the test.
class SwapFilesTest : public ::testing::Test {
 protected:
  SwapFilesTest() {
    resetForTesting();
    std::filesystem::create_directories(dir / "app");
    putRunningLauncher(launcher);
#ifndef _WIN32
    std::filesystem::create_symlink(launcher, link);
#endif
    // Only the bytes of this copy matter, for its digest; its 0644 mode lets the first test show
    // that the swapped launcher is executable anyway.
    writeFile(dir / "published", kNewLauncher, std::filesystem::perms(0644));
    // The swap works on the file behind the link, so the tests check launcherPath and not the link
    // itself.
    launcherPath = *fs::resolveLinks(launcher);
  }
  ~SwapFilesTest() override { resetForTesting(); }

  static void putRunningLauncher(const std::string& at) {
#ifdef _WIN32
    // The swap only renames and compares bytes; starting the new launcher is
    // left to tests/windows/ (see the first test).
    writeFile(at, "MZ: the running launcher", std::filesystem::perms(0755));
#else
    // A real executable whose bytes differ from the script's, so its digest never matches the
    // published one.
    std::filesystem::copy_file("/bin/true", at, std::filesystem::copy_options::overwrite_existing);
#endif
  }

  // The real seams, with the executable path and the server made ours.
  Seams seams(std::chrono::milliseconds descriptionTimeout = kDescriptionTimeout) {
    // Only the base URL and the executable path are replaced; every other seam stays real,
    // including rename and sleep, which the Windows tests wrap.
    auto s = defaultSeams(Session::of(shell), descriptionTimeout);
    s.baseURL = server.base() + "/";
    // The link is reported as the executable, so the swap has to resolve it to reach app/launcher.
    s.executablePath = [this] { return Result<std::string>(link); };
    return s;
  }

  ScratchDir dir;
  const std::string launcher = dir / "app/launcher";
#ifdef _WIN32
  // Links need a privilege on Windows and do not exist under wine: the
  // launcher is found under its own name.
  const std::string link = launcher;
#else
  const std::string link = dir / "launcher-link";
#endif
  std::string launcherPath;  // with links resolved
  WebServer server;
  FakeShell shell;
  // selfUpdate closes this gate when it finishes, on failure as well as on success.
  Gate done;

  // The quit callback goes to the fake shell, so shell.quits() counts how often the task asked to
  // restart.
  void runTask(const Seams& s) { selfUpdate(Session::of(shell), done, [this] { shell.quit(); }, {}, s); }
  LogRecorder log;
};

TEST_F(SwapFilesTest, ASwapLeavesARunnableNewLauncherAndStartsIt) {
  const std::string running = readFile(launcher);
  // The download is described with the digest and size of the published copy, so it passes the
  // check.
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "/client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  runTask(seams());

  EXPECT_TRUE(done.isClosed());
  EXPECT_EQ(readFile(launcherPath), kNewLauncher);
  // The running launcher's bytes are kept beside it as ".old".
  EXPECT_EQ(readFile(launcherPath + ".old"), running);
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new"));
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new.part"));
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Windows has no execute permission to keep.
  const auto perms = std::filesystem::status(launcherPath).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
#endif
  EXPECT_EQ(swappedLauncherPath(), launcherPath);

  // Both digests are shortened to their first 12 hex characters in the log. The ".old" file holds
  // the running launcher's bytes, so its digest is the one "this one" shows.
  EXPECT_THAT(log.lines(),
              ElementsAre("Self-update: new launcher " + digestOf(dir / "published").substr(0, 12) + " (this one " +
                              digestOf(launcherPath + ".old").substr(0, 12) + ")",
                          "Self-update: done, restarting " + launcherPath));
  EXPECT_THAT(shell.sent("update:status"), ElementsAre("Downloading launcher", "Restarting launcher"));
  ASSERT_FALSE(shell.sent("update:fileProgress").empty());
  EXPECT_EQ(shell.sent("update:fileProgress").back(), 1.0);
  EXPECT_EQ(shell.sent("update:totalProgress").back(), 1.0);
  EXPECT_EQ(shell.quits(), 1);

  // The swap has to be complete before the new launcher is started.
  waitForSwapToFinish();
#ifdef _WIN32
  GTEST_SKIP() << "the swap is checked; the published launcher here is a shell script, so its start is checked on "
                  "Windows by tests/windows/selfupdate_swap.sh with a real executable";
#endif
  // The script writes its arguments and `pwd -P` to a temporary file and then renames it to
  // "started". Once "started" exists it is whole. The expected content shows the launcher was
  // started with --self-updated from the physical app folder.
  startUpdatedLauncher();
  const std::string started = dir / "app/started";
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(started); }, 10s));
  EXPECT_EQ(readFile(started), "--self-updated\n" + std::filesystem::canonical(dir / "app").string() + "\n");
}

// An existing ".old" does not stop the swap; it is overwritten with the running launcher's bytes.
TEST_F(SwapFilesTest, AnOldCopyInTheWayIsReplacedByTheRunningLauncher) {
  const std::string running = readFile(launcher);
  writeFile(launcherPath + ".old", "left from an earlier swap", std::filesystem::perms(0755));
  // This url has no leading slash; it is still expected to reach /client/files/launcher-2, since
  // baseURL ends in "/".
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  auto r = trySelfUpdate(Session::of(shell), seams());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(readFile(launcherPath + ".old"), running);
  EXPECT_EQ(readFile(launcherPath), kNewLauncher);
}

// A launcher copied from a disc is read-only, and so is the ".old" an earlier
// swap left of it; Windows refuses to remove or replace either as it stands.
TEST_F(SwapFilesTest, AReadOnlyLauncherAndOldCopyAreSwapped) {
  const auto readOnly =
      std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  const std::string running = readFile(launcher);
  writeFile(launcherPath + ".old", "left from an earlier swap", readOnly);
  std::filesystem::permissions(launcherPath, readOnly);
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  auto s = seams();
  // Counting sleeps shows that read-only files are handled at once, not by waiting and retrying.
  int sleeps = 0;
  s.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  auto r = trySelfUpdate(Session::of(shell), s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(readFile(launcherPath + ".old"), running);
  EXPECT_EQ(readFile(launcherPath), kNewLauncher);
  EXPECT_EQ(sleeps, 0);
  // The running launcher keeps its mark aside; let the scratch folder go.
  std::filesystem::permissions(launcherPath + ".old", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

#ifdef _WIN32
// A virus scanner's look at the just-written ".new": opened without
// FILE_SHARE_DELETE, so nobody may rename it while the handle is open.
class HeldOpen {
 public:
  // Left invalid when CreateFileW fails, which held() reports.
  explicit HeldOpen(const std::string& p)
      : h_(::CreateFileW(std::filesystem::path(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  // Safe to call twice: the handle is marked invalid once closed, so the destructor does not close
  // it again.
  void release() {
    if (held()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// The seams with ".new" held open from the moment the swap begins, let go
// after `waits` of the swap's waits (never when negative).
struct HeldSwap {
  // Both wrapped seams capture this, so a HeldSwap has to stay where it was built and must not be
  // copied or moved.
  Seams seams;
  std::unique_ptr<HeldOpen> hold;
  int waits = 0;

  HeldSwap(Seams s, const std::string& launcherPath, int releaseAfter) : seams(std::move(s)) {
    auto rename = seams.rename;
    seams.rename = [this, rename, launcherPath](const std::string& from, const std::string& to) {
      // The first rename of the running launcher itself, moving it aside, opens the already
      // written ".new". The hold then begins just before ".new" has to be renamed into place.
      if (!hold && from == launcherPath) hold = std::make_unique<HeldOpen>(launcherPath + ".new");
      return rename(from, to);
    };
    seams.sleep = [this, releaseAfter](std::chrono::milliseconds) {
      // waits counts from 1 upward, so a negative releaseAfter never matches and the hold is never
      // let go.
      if (++waits == releaseAfter) hold->release();
    };
  }
};

TEST_F(SwapFilesTest, ANewLauncherHeldForAMomentIsSwappedInOnceLetGo) {
  const std::string running = readFile(launcher);
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "/client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  // Released on the third wait. swap.waits then stays at 3, which shows the swap stops waiting as
  // soon as its rename succeeds.
  HeldSwap swap(seams(), launcherPath, 3);
  auto r = trySelfUpdate(Session::of(shell), swap.seams);
  ASSERT_TRUE(swap.hold && swap.hold->held() == false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(swap.waits, 3);
  EXPECT_EQ(readFile(launcherPath), kNewLauncher);
  EXPECT_EQ(readFile(launcherPath + ".old"), running);
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new"));
}

TEST_F(SwapFilesTest, ANewLauncherHeldForeverFailsTheSwapAndLosesNothing) {
  const std::string running = readFile(launcher);
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "/client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  HeldSwap swap(seams(), launcherPath, -1);
  auto r = trySelfUpdate(Session::of(shell), swap.seams);
  ASSERT_TRUE(swap.hold && swap.hold->held());
  ASSERT_FALSE(r);
  // The system's own words for a sharing violation follow (wine has other ones).
  EXPECT_THAT(r.error().text, StartsWith("rename " + launcherPath + ".new " + launcherPath + ": "));
  EXPECT_EQ(r.error().code, std::errc::permission_denied);
  // With the hold never let go, the swap gives up after 10 waits and puts the running launcher
  // back.
  EXPECT_EQ(swap.waits, 10);
  // The running launcher is back in its place; the held download stays for the next start to remove.
  EXPECT_EQ(readFile(launcherPath), running);
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".old"));
  EXPECT_EQ(readFile(launcherPath + ".new"), kNewLauncher);
  // No swap is reported, so nothing would start a new launcher.
  EXPECT_EQ(swappedLauncherPath(), "");
}
#endif

// The digest of the running launcher, in capitals, counts as the same digest, so no download
// happens. That is also why size 10 and the missing download route never matter here.
TEST_F(SwapFilesTest, AnUpperCaseDigestOfTheRunningLauncherChangesNothing) {
  std::string upper = digestOf(launcher);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.describe(upper, 10, "/client/files/launcher-2");

  auto r = trySelfUpdate(Session::of(shell), seams());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_THAT(log.lines(), ElementsAre("Self-update: launcher is up to date"));
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".old"));
}

TEST_F(SwapFilesTest, ADownloadThatDoesNotMatchItsDigestIsRemoved) {
  const std::string running = readFile(launcher);
  // 64 characters, the length of a hex SHA-256, that no download can match.
  server.describe(std::string(64, 'z'), kNewLauncher.size(), "/client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);

  auto r = trySelfUpdate(Session::of(shell), seams());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "downloaded launcher has a wrong checksum");
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new"));
  EXPECT_EQ(readFile(launcherPath), running);
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".old"));
}

TEST_F(SwapFilesTest, AMissingDownloadFailsWithTheDownloadError) {
  // No route serves this path, so the catch-all answers 404 and the error names the full download
  // URL.
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "/client/files/gone");

  auto r = trySelfUpdate(Session::of(shell), seams());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "download " + server.base() + "/client/files/gone -> http 404");
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new"));
}

TEST_F(SwapFilesTest, ADescriptionThatTakesTooLongFailsTheCheckAndClosesTheGate) {
  // Keeps the test meaningful: the default is far above the 1500 ms the server takes, and only the
  // 200 ms passed below makes it time out.
  static_assert(kDescriptionTimeout == 10s);
  server.route("/client/launcher.php", [](httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });

  runTask(seams(200ms));

  // A failed check still closes the gate and logs one line, but never asks the shell to quit.
  EXPECT_TRUE(done.isClosed());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("Self-update failed, keeping this launcher: Get \"" + server.base() +
                                   "/client/launcher.php\": "));
  EXPECT_EQ(shell.quits(), 0);
}

// The same file is fetched twice, once by a path relative to the base and once by its absolute
// URL.
TEST_F(SwapFilesTest, ALauncherNameWithABlankOrNonAsciiIsFetchedUnderItsOwnName) {
  const std::string name = "/client/files/Vellari Tarnwick ł.exe";
  server.file(name, kNewLauncher);
  for (const std::string& url : {name, server.base() + name}) {
    // Each round starts over: state is reset, ".old" is removed, and the running launcher is put
    // back so its digest differs from the published one again.
    resetForTesting();
    (void)fs::remove(launcherPath + ".old");
    putRunningLauncher(launcherPath);
    server.describe(digestOf(dir / "published"), kNewLauncher.size(), url);
    auto r = trySelfUpdate(Session::of(shell), seams());
    ASSERT_TRUE(r) << url << ": " << r.error().text;
    EXPECT_TRUE(*r);
    EXPECT_EQ(readFile(launcherPath), kNewLauncher);
  }
}

TEST_F(SwapFilesTest, AnHttpsServerIsNeverFollowedToHttp) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << tarnwick::testing::kNoTlsServer;
#else
  // Clears the extra CA when the test ends, even when an ASSERT returns early.
  struct Restore {
    ~Restore() { (void)http::setExtraCaPem(""); }
  } restore;
  tarnwick::testing::TlsIdentity id;
  // Makes the test identity's certificate trusted, so the https server is accepted and only the
  // redirect is refused.
  ASSERT_TRUE(http::setExtraCaPem(id.pem()));
  updater::testing::FaultServer secure(&id);
  auto s = seams();
  s.baseURL = secure.base();
  server.describe(digestOf(dir / "published"), kNewLauncher.size(), "/client/files/launcher-2");
  server.file("/client/files/launcher-2", kNewLauncher);
  auto refusal = [&](const std::string& path) {
    return "Get \"" + secure.url(path) + "\": refused redirect to \"" + server.base() + path +
           "\": an https address is never followed to http";
  };
  const std::string running = readFile(launcherPath);

  // The description.
  secure.redirect("/client/launcher.php", server.base() + "/client/launcher.php");
  auto r = trySelfUpdate(Session::of(shell), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, refusal("/client/launcher.php"));

  // The download.
  secure.file("/client/launcher.php", nlohmann::json{{"name", "launcher"},
                                                     {"size", kNewLauncher.size()},
                                                     {"sha256", digestOf(dir / "published")},
                                                     {"url", "/client/files/launcher-2"}}
                                          .dump());
  // Then the description is served over https, but its download is redirected to http; the refusal
  // must leave no ".new" and the running launcher unchanged.
  secure.redirect("/client/files/launcher-2", server.base() + "/client/files/launcher-2");
  r = trySelfUpdate(Session::of(shell), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, refusal("/client/files/launcher-2"));
  EXPECT_EQ(readFile(launcherPath), running);
  EXPECT_FALSE(std::filesystem::exists(launcherPath + ".new"));
#endif
}

}  // namespace
}  // namespace tarnwick::selfupdate
