// The client behind an HTTP proxy: Debian's squid, started here on loopback
// ports of its own with its configuration, logs and credentials check in a
// scratch folder, and stopped at the end. The launcher finds the proxy where
// curl does (https_proxy, http_proxy), as a corporate network sets them.
//
// squid listens on three ports: one that lets everything through, one that
// refuses every request (403) and one that asks for a user name and password
// (407). The game's server is a loopback https server: requests reach it
// through a CONNECT tunnel, as they would on the internet.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/testing/tls_identity.hpp"
#include "updater/chunks.hpp"
#include "updater/fault_server.hpp"
#include "updater/patch.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::exists;
using testing::FaultServer;
using testing::pattern;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;
using settings::serverGET;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Wh1sper-7731";

// Loopback ports free right now (held together, so they differ).
std::vector<int> freePorts(std::size_t n) {
  std::vector<int> fds, ports;
  for (std::size_t i = 0; i < n; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// One squid for the whole program, started by the first test that needs it.
class Squid {
 public:
  static Squid& get() {
    if (!instance()) instance().reset(new Squid);
    return *instance();
  }
  static void stopIfStarted() {
    if (instance()) instance()->stop();
  }
  bool running() const { return pid_ > 0 && ready_; }
  const std::string& why() const { return why_; }
  std::string open() const { return fmt::format("http://127.0.0.1:{}", ports_[0]); }
  std::string refusing() const { return fmt::format("http://127.0.0.1:{}", ports_[1]); }
  std::string authenticating(const std::string& credentials = {}) const {
    return fmt::format("http://{}127.0.0.1:{}", credentials.empty() ? "" : credentials + "@", ports_[2]);
  }
  // What squid wrote to its access log so far (a line a request, as it ends).
  std::string accessLog() const { return readFile(dir_ + "/access.log"); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  Squid() {
    const char* program = "/usr/sbin/squid";
    if (::access(program, X_OK) != 0) {
      why_ = "squid is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    dir_ = scratch_ / "squid";
    std::filesystem::create_directories(dir_);
    // As root, squid works as the user "proxy": it must reach its folder.
    using std::filesystem::perms;
    std::filesystem::permissions(scratch_.path(), perms::owner_all | perms::group_exec | perms::others_exec);
    std::filesystem::permissions(dir_, perms::all);
    ports_ = freePorts(3);
    // squid hands each "user password" line of a request (URL-encoded) to this check.
    const std::string helper = dir_ + "/check-password.sh";
    writeFile(helper, fmt::format("#!/bin/sh\nwhile read -r user pass rest; do\n"
                                  "  if [ \"$user\" = '{}' ] && [ \"$pass\" = '{}' ]; then echo OK; else echo ERR; fi\n"
                                  "done\n",
                                  kUser, kPassword));
    std::filesystem::permissions(helper, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    std::string conf = fmt::format(
        "http_port 127.0.0.1:{} name=open\n"
        "http_port 127.0.0.1:{} name=refusing\n"
        "http_port 127.0.0.1:{} name=authenticating\n"
        "pid_filename {d}/squid.pid\n"
        "cache_log {d}/cache.log\n"
        "access_log stdio:{d}/access.log\n"
        "coredump_dir {d}\n"
        "cache deny all\n"
        "cache_mem 8 MB\n"
        "netdb_filename none\n"
        "pinger_enable off\n"
        "shutdown_lifetime 0 seconds\n"
        "auth_param basic program {d}/check-password.sh\n"
        "auth_param basic children 2 startup=1 idle=1\n"
        "auth_param basic realm tarnwick-test\n"
        "acl refusing myportname refusing\n"
        "acl authenticating myportname authenticating\n"
        "acl users proxy_auth REQUIRED\n"
        "http_access deny refusing\n"
        "http_access allow authenticating users\n"
        "http_access deny authenticating\n"
        "http_access allow all\n",
        ports_[0], ports_[1], ports_[2], fmt::arg("d", dir_));
    if (::geteuid() == 0) conf += "cache_effective_user proxy\n";
    writeFile(dir_ + "/squid.conf", conf);
    const std::string conffile = dir_ + "/squid.conf", out = dir_ + "/squid.out";
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      if (f) ::dup2(::fileno(f), 2);
      ::execl(program, program, "-N", "-f", conffile.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A slow start is no failure: a dead squid or one still not listening after a minute is.
    for (int i = 0; i < 1200 && !ready_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      ready_ = accepts(ports_[0]) && accepts(ports_[1]) && accepts(ports_[2]);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready_) why_ = "squid did not start: " + readFile(out) + readFile(dir_ + "/cache.log");
  }
  static std::unique_ptr<Squid>& instance() {
    static std::unique_ptr<Squid> s;
    return s;
  }

 public:
  ~Squid() { stop(); }

 private:
  TempDir scratch_;
  std::string dir_;
  std::vector<int> ports_;
  pid_t pid_ = 0;
  bool ready_ = false;
  std::string why_;
};

class StopSquid : public ::testing::Environment {
 public:
  void TearDown() override { Squid::stopIfStarted(); }
};
const auto* const kStopSquid = ::testing::AddGlobalTestEnvironment(new StopSquid);

// The proxy variables a user sets, for one test; none that would send the
// loopback server past the proxy.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& proxy) {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::setenv("http_proxy", proxy.c_str(), 1);
  }
  ~ProxyEnv() {
    for (const char* n : kNames) ::unsetenv(n);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                           "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::string indexOf(const std::string& content) {
  std::size_t at = 0;
  auto idx = chunks::indexStream([&](std::span<char> buf) -> Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), content.size() - at);
    std::memcpy(buf.data(), content.data() + at, n);
    at += n;
    return n;
  });
  return chunks::encode(*idx);
}

class Proxy : public ::testing::Test {
 protected:
  tarnwick::testing::TlsIdentity id;
  std::unique_ptr<FaultServer> srv;

  void SetUp() override {
    if (!Squid::get().running()) GTEST_SKIP() << Squid::get().why();
    ASSERT_TRUE(http::setExtraCaPem(id.pem()));
    srv = std::make_unique<FaultServer>(&id);
    settings::overrideServerBaseURL(srv->base());
  }
  void TearDown() override {
    srv.reset();
    settings::overrideServerBaseURL("");
    (void)http::setExtraCaPem("");
  }

  // The CONNECT lines squid logged for the server.
  std::size_t tunnels() const {
    const std::string log = Squid::get().accessLog();
    const std::string target = "CONNECT " + srv->base().substr(std::string("https://").size());
    std::size_t n = 0;
    for (std::size_t at = log.find(target); at != std::string::npos; at = log.find(target, at + 1)) ++n;
    return n;
  }
};

// The server's own answer, not the proxy's "200 Connection established".
TEST_F(Proxy, TheStatusIsTheServersAnswer) {
  ProxyEnv env(Squid::get().open());
  srv->file("/client/info.php", R"({"Online":true})");
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/client/info.php", 200, R"({"Online":true})"},
      {"/client/missing.php", 404, "not found"},
  };
  const std::size_t before = tunnels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serverGET(Context::background(), c.path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)->status(), c.status);
    EXPECT_EQ((*r)->readAll(1000).value(), c.body);
  }
  EXPECT_GT(tunnels(), before) << "the requests went through the proxy";
}

// An update pass whose first try is cut off: the next resumes the cut file
// and patches the changed one with ranged requests, all through the tunnel.
TEST_F(Proxy, AnUpdatePassResumesAndPatchesThroughTheProxy) {
  ProxyEnv env(Squid::get().open());
  TempDir install;
  const std::string whole = pattern(3 << 20, 31);
  const std::string old = pattern(5 << 20, 32);
  const std::string now = old.substr(0, 2 << 20) + pattern(200000, 33) + old.substr(2 << 20);
  writeFile(install / "b.pak", old);
  auto a = srv->ranged("/client/files/a.bin", whole, "\"a-1\"");
  {
    auto lock = srv->lock();
    a->cutNextAfter = 1 << 20;
  }
  const std::string idx = indexOf(now);
  srv->file("/client/chunks/" + sha256Hex(now) + ".chunks", idx);
  auto bRanges = std::make_shared<std::vector<std::string>>();
  srv->route("/client/files/b.pak", [&, bRanges](const httplib::Request& req, httplib::Response& res) {
    {
      auto lock = srv->lock();
      bRanges->push_back(req.get_header_value("Range"));
    }
    res.set_content(now, "application/octet-stream");  // the server library answers the ranges
  });
  const nlohmann::json files = nlohmann::json::array(
      {{{"path", "a.bin"}, {"size", whole.size()}, {"sha256", sha256Hex(whole)}},
       {{"path", "b.pak"},
        {"size", now.size()},
        {"sha256", sha256Hex(now)},
        {"chunks", {{"size", idx.size()}, {"sha256", sha256Hex(idx)}}}}});
  srv->file("/client/manifest.php", nlohmann::json{{"files", files}}.dump());
  const std::size_t before = tunnels();

  TestApp first;
  auto r = updateOnce(first.session, "/client/manifest.php", install.path(), first.pass);
  ASSERT_FALSE(r) << "the cut file fails the first try";
  EXPECT_NE(r.error().text.find("a.bin"), std::string::npos) << r.error().text;
  ASSERT_TRUE(exists(install / "a.bin.part"));

  TestApp second;
  r = updateOnce(second.session, "/client/manifest.php", install.path(), second.pass);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readFile(install / "a.bin"), whole);
  EXPECT_EQ(readFile(install / "b.pak"), now);
  {
    auto lock = srv->lock();
    ASSERT_GE(a->rangesAsked.size(), 2u);
    EXPECT_EQ(a->rangesAsked.front(), "");
    EXPECT_TRUE(a->rangesAsked.back().starts_with("bytes=") && a->rangesAsked.back() != "bytes=0-")
        << a->rangesAsked.back();
    // What the first try kept was not sent again.
    EXPECT_LT(a->bytesSent, 2 * whole.size() - (512u << 10));
    bool patched = false;
    for (const auto& range : *bRanges) patched = patched || (range.starts_with("bytes=") && !range.ends_with("-"));
    EXPECT_TRUE(patched) << "b.pak was patched with ranged requests";
    EXPECT_EQ(std::ranges::count(*bRanges, std::string()), 0) << "and never fetched whole";
  }
  EXPECT_GE(tunnels(), before + 4) << "the requests went through the proxy";
}

// A proxy that refuses or asks for credentials ends the pass with an error
// that says so; the right credentials in the proxy's address get through.
// Neither the password nor the address holding it appears in any text.
TEST_F(Proxy, ARefusingOrAuthenticatingProxyEndsWithAClearError) {
  srv->file("/client/info.php", R"({"Online":true})");
  srv->file("/client/manifest.php", R"({"files":[]})");
  const std::string wrong = std::string(kUser) + ":Wr0ng-Guess";
  struct Case {
    const char* name;
    std::string proxy;
    std::string error;  // "": gets through
  };
  const Case cases[] = {
      {"a proxy that refuses", Squid::get().refusing(), "the proxy refused the connection (http 403)"},
      {"credentials asked, none given", Squid::get().authenticating(),
       "the proxy asks for a user name and password (http 407)"},
      {"credentials asked, wrong ones given", Squid::get().authenticating(wrong),
       "the proxy asks for a user name and password (http 407)"},
      {"credentials asked and given", Squid::get().authenticating(std::string(kUser) + ":" + kPassword), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv env(c.proxy);
    TempDir install;
    TestApp t;
    auto status = serverGET(t.session.ctx, "/client/info.php");
    auto pass = updateOnce(t.session, "/client/manifest.php", install.path(), t.pass);
    std::string texts = t.diagText();
    if (!status) texts += status.error().text;
    if (!pass) texts += pass.error().text;
    for (const char* secret : {kPassword, "Wr0ng-Guess"}) EXPECT_EQ(texts.find(secret), std::string::npos) << texts;
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().text;
      EXPECT_EQ((*status)->status(), 200);
      EXPECT_TRUE(pass) << pass.error().text;
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().text.find(c.error), std::string::npos) << status.error().text;
    ASSERT_FALSE(pass);
    EXPECT_NE(pass.error().text.find(c.error), std::string::npos) << pass.error().text;
  }
}

}  // namespace
}  // namespace tarnwick::updater
