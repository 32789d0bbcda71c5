// The WinHTTP client's proxies, against loopback stand-ins: a PAC file's
// server and a proxy that counts what reaches it. The session here takes the
// proxy settings of a system without WinHTTP's automatic choice (before
// Windows 8.1), whose automatic configuration the client looks up per host;
// wine runs the PAC file (and ignores the automatic choice, so that one is
// left to a real Windows machine).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/windows/http_winhttp_internal.hpp"
#include "platform/windows/testing/loopback_server.hpp"

namespace tarnwick::http {
namespace {

using namespace std::chrono_literals;

using Request = tarnwick::testing::LoopbackRequest;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::answer;
using tarnwick::testing::sendAll;


// An absolute target as the proxy gets it, without the default port some
// clients add ("http://host:80/x").
std::string plainTarget(std::string t) {
  if (const auto at = t.find(":80/"); t.starts_with("http://") && at != std::string::npos) t.erase(at, 3);
  return t;
}

// What reached the proxy: request lines, and whether each carried a log-on.
struct Seen {
  std::mutex mu;
  std::vector<std::string> lines;
  int withLogon = 0;
  void add(const Request& r) {
    std::lock_guard lock(mu);
    lines.push_back(r.method + " " + plainTarget(r.target));
    if (r.header("Proxy-Authorization")) ++withLogon;
  }
  int count(const std::string& line) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

// The stand-ins live as long as the process: the session keeps the PAC address.
struct World {
  Seen seen;
  std::atomic<int> pacFetches{0};
  std::atomic<bool> pacHangs{false};
  std::atomic<bool> signedOn{false};
  LoopbackServer proxy;
  LoopbackServer pac;
  World()
      : proxy([this](const Request& r, SOCKET c) {
          seen.add(r);
          if (r.method == "CONNECT") return sendAll(c, answer(502, "no tunnel")), false;
          const std::string target = plainTarget(r.target);
          if (target.starts_with("http://login.invalid/"))
            return sendAll(c, answer(407, "log on", "Proxy-Authenticate: Basic realm=\"corp\"\r\n"));
          // Refuses the first request only, as a proxy that signs the user on would.
          if (target.starts_with("http://signon.invalid/") && !signedOn.exchange(true))
            return sendAll(c, answer(407, "log on", "Proxy-Authenticate: Negotiate\r\n"));
          return sendAll(c, answer(200, "via proxy " + target));
        }),
        pac([this](const Request&, SOCKET c) {
          ++pacFetches;
          for (int i = 0; i < 1000 && pacHangs && !pac.stopping(); ++i) std::this_thread::sleep_for(10ms);
          const std::string script =
              "function FindProxyForURL(url, host) {\n"
              "  if (dnsDomainIs(host, \".invalid\")) return \"PROXY 127.0.0.1:" +
              std::to_string(proxy.port()) +
              "\";\n"
              "  return \"DIRECT\";\n"
              "}\n";
          return sendAll(c, answer(200, script, "Content-Type: application/x-ns-proxy-autoconfig\r\n"));
        }) {
    detail::ProxySettings s;
    s.autoConfigUrl = pac.url("/proxy.pac");
    detail::setProxySettingsForTesting(s);
  }
};

World& world() {
  static World* w = new World();  // never destroyed: see above
  return *w;
}

Result<std::unique_ptr<Response>> get(const std::string& url, Context ctx = Context::background()) {
  world();
  return Client::shared().get(ctx, url);
}

TEST(WinHttpProxy, TheAutomaticConfigurationIsLookedUpOncePerHostAndFollowed) {
  LoopbackServer origin([](const Request&, SOCKET c) { return sendAll(c, answer(200, "direct")); });
  World& w = world();
  const int fetchesBefore = w.pacFetches;
  for (int i = 0; i < 3; ++i) {
    auto r = get("http://game.invalid/news.json?n=" + std::to_string(i) + "#top");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)->status(), 200);
    EXPECT_EQ((*r)->readAll(100).value(), "via proxy http://game.invalid/news.json?n=" + std::to_string(i));
  }
  // One look-up for game.invalid:80.
  EXPECT_EQ(w.pacFetches - fetchesBefore, 1);
  // The configuration sends other hosts direct.
  for (int i = 0; i < 2; ++i) {
    auto r = get(origin.url("/status"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)->readAll(100).value(), "direct");
  }
  EXPECT_EQ(w.seen.count("GET http://game.invalid/news.json?n=2"), 1);
  EXPECT_EQ(w.seen.withLogon, 0);
}

TEST(WinHttpProxy, HttpsGoesThroughTheProxysTunnel) {
  World& w = world();
  auto r = get("https://secure.invalid/client/manifest.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Get \"https://secure.invalid/client/manifest.json\": ")) << r.error().text;
  // Never the address itself in the clear.
  EXPECT_GE(w.seen.count("CONNECT secure.invalid:443"), 1);
  EXPECT_EQ(w.seen.count("GET https://secure.invalid/client/manifest.json"), 0);
}

TEST(WinHttpProxy, AProxyThatAsksForALogOnGetsOneMoreRequestAndNoPassword) {
  World& w = world();
  auto r = get("http://login.invalid/status.json");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)->status(), 407);
  // The first without a log-on, one more that may offer it; Basic gets none.
  EXPECT_EQ(w.seen.count("GET http://login.invalid/status.json"), 2);
  EXPECT_EQ(w.seen.withLogon, 0);
}

TEST(WinHttpProxy, AHostWhoseProxyTookTheLogOnGetsItFromTheStart) {
  World& w = world();
  auto first = get("http://signon.invalid/a");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ((*first)->status(), 200);
  EXPECT_EQ(w.seen.count("GET http://signon.invalid/a"), 2);
  auto second = get("http://signon.invalid/b");
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ((*second)->status(), 200);
  EXPECT_EQ(w.seen.count("GET http://signon.invalid/b"), 1);
}

// A host the configuration sends direct answers 407 itself: that is the
// server's word, not a proxy's, and the user's log-on is never offered to it
// (an NTLM or Negotiate answer would hand a hostile server the player's
// Windows credentials to crack or relay). It is the answer, after one request.
TEST(WinHttpProxy, AServersOwn407GetsNoLogOn) {
  std::atomic<int> requests{0}, withLogon{0};
  LoopbackServer origin([&](const Request& r, SOCKET c) {
    ++requests;
    if (r.header("Proxy-Authorization") || r.header("Authorization")) ++withLogon;
    return sendAll(c, answer(407, "log on", "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n"));
  });
  for (const char* path : {"/a", "/b"}) {
    auto r = get(origin.url(path));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)->status(), 407);
  }
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(withLogon, 0);
}

TEST(WinHttpProxy, TheLookUpObeysTheContextAndTheTimeOut) {
  World& w = world();
  w.pacHangs = true;
  {
    CancelSource cs;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    auto r = get("http://slow.invalid/a", cs.context());
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Get \"http://slow.invalid/a\": context canceled");
  }
  {
    Client c({.overallTimeout = 300ms});
    auto r = c.get(Context::background(), "http://slow.invalid/b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Get \"http://slow.invalid/b\": timed out (no full answer within 300 ms)");
  }
  w.pacHangs = false;
  // The same look-up, finished, serves the host from now on.
  auto r = get("http://slow.invalid/c");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)->readAll(100).value(), "via proxy http://slow.invalid/c");
}

}  // namespace
}  // namespace tarnwick::http
