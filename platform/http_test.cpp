#include "platform/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/testing/gzip.hpp"
#include "platform/testing/http_cases.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "platform/testing/tls_identity.hpp"
#endif
#ifdef _WIN32
#include "platform/windows/testing/wine.hpp"
#endif

namespace tarnwick::http {
namespace {

using namespace std::chrono_literals;

// An in-process server on 127.0.0.1 with a free port, stopped by the test;
// https when given a TLS identity (where the server library has TLS).
class LocalServer {
 public:
  LocalServer() : LocalServer(std::make_unique<httplib::Server>(), "http") {}
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  explicit LocalServer(const tarnwick::testing::TlsIdentity* tls)
      : LocalServer(std::make_unique<httplib::SSLServer>(tls->cert(), tls->key()), "https") {}
#endif
  ~LocalServer() {
    svr_->stop();
    thread_.join();
  }
  httplib::Server& svr() { return *svr_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  LocalServer(std::unique_ptr<httplib::Server> svr, std::string scheme)
      : svr_(std::move(svr)), scheme_(std::move(scheme)) {
    svr_->set_keep_alive_timeout(1);  // stop() waits for idle keep-alive connections this long
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and join() would hang.
    for (int i = 0; i < 500 && !svr_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::unique_ptr<httplib::Server> svr_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// Restores the network limits a test shortened.
struct ScopedLimits {
  Limits saved = limits();
  ~ScopedLimits() { limits() = saved; }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

Result<std::unique_ptr<Response>> get(const std::string& url, const Context& ctx = Context::background()) {
  return Client::shared().get(ctx, url);
}

TEST(HttpClient, ReadsStatusLengthAndBody) {
  LocalServer s;
  s.svr().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "application/octet-stream");  // a type httplib does not compress
  });
  s.svr().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  auto r = get(s.url("/a"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->contentLength(), 5);
  EXPECT_FALSE((*r)->decompressed());
  auto body = (*r)->readAll(1 << 20);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "hello");

  auto m = get(s.url("/missing"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)->status(), 404);  // the status is the caller's business
}

TEST(HttpClient, LargeBodyArrivesIntactWhateverTheBufferSize) {
  LocalServer s;
  const std::string big = pattern(3 << 20);
  s.svr().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  for (std::size_t bufSize : {std::size_t{1000}, std::size_t{64 * 1024}, std::size_t{1 << 20}}) {
    SCOPED_TRACE(bufSize);
    auto r = get(s.url("/big"));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    std::string got, buf(bufSize, '\0');
    for (;;) {
      auto n = (*r)->read(buf);
      ASSERT_TRUE(n.has_value()) << n.error().text;
      if (*n == 0) break;
      ASSERT_LE(*n, bufSize);
      got.append(buf.data(), *n);
    }
    EXPECT_TRUE(got == big);
  }
}

TEST(HttpClient, GzipBodyIsDecompressedAndSaysSo) {
#ifdef _WIN32
  if (tarnwick::testing::underWine()) GTEST_SKIP() << tarnwick::testing::kWineSendsGzipAsIs;
#endif
  LocalServer s;
  const std::string plain = pattern(100000) + std::string(200000, 'a');
  const std::string packed = tarnwick::testing::gzipped(plain);
  s.svr().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/octet-stream");  // a type httplib will not compress again
  });
  auto r = get(s.url("/gz"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE((*r)->decompressed());
  EXPECT_EQ((*r)->contentLength(), static_cast<std::int64_t>(packed.size()));
  auto body = (*r)->readAll(1 << 20);
  ASSERT_TRUE(body.has_value()) << body.error().text;
  EXPECT_TRUE(*body == plain);
}

TEST(HttpClient, FollowsRedirectChains) {
  LocalServer s;
  s.svr().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/hop/" + std::to_string(n - 1), n % 2 ? 302 : 301);
  });
  s.svr().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  s.svr().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x");
  });

  // 10 redirects are followed.
  auto r = get(s.url("/hop/10"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->effectiveURL(), s.url("/hop/0"));
  EXPECT_EQ((*r)->readAll(100).value(), "arrived");

  // The 11th is not.
  auto over = get(s.url("/hop/11"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "Get \"" + s.url("/hop/11") + "\": stopped after 10 redirects");

  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto bad = get(s.url(path));
    ASSERT_FALSE(bad.has_value()) << path;
    EXPECT_NE(bad.error().text.find("refused redirect to"), std::string::npos) << bad.error().text;
    EXPECT_NE(bad.error().text.find("only http and https"), std::string::npos) << bad.error().text;
  }
}

// curl followed nowhere and reported its own empty result ("No error").
TEST(HttpClient, ARedirectWithAnEmptyLocationSaysSo) {
  LocalServer s;
  for (int code : {301, 302, 303, 307, 308}) {
    s.svr().Get("/nowhere/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_header("Location", "");
    });
  }
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string url = s.url("/nowhere/" + std::to_string(code));
    auto r = get(url);
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error().text, fmt::format("Get \"{}\": http {} redirect with an empty Location", url, code));
  }
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Trusts a test identity for the connections opened while it lives.
struct ScopedTrust {
  explicit ScopedTrust(const tarnwick::testing::TlsIdentity& id) { EXPECT_TRUE(setExtraCaPem(id.pem())); }
  ~ScopedTrust() { (void)setExtraCaPem(""); }
};
#endif

// The build's extra CA vouches for the game server's host only: another host
// (the runtime's download, say) is checked against the system store alone.
TEST(HttpClient, AnExtraCaForOneHostIsNotTrustedForAnother) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << tarnwick::testing::kNoTlsServer;
#else
  tarnwick::testing::TlsIdentity id;
  LocalServer tls(&id);
  tls.svr().Get("/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  const std::pair<const char*, bool> cases[] = {{"127.0.0.1", true}, {"", true}, {"game.example", false}};
  for (const auto& [host, trusted] : cases) {
    ASSERT_TRUE(setExtraCaPem(id.pem(), host));
    Client fresh(Client::Options{});  // no connection kept from the case before
    auto r = fresh.get(Context::background(), tls.url("/file"));
    EXPECT_EQ(r.has_value(), trusted) << "CA for \"" << host << "\": " << (r ? "fetched" : r.error().text);
  }
  (void)setExtraCaPem("");
#endif
}

TEST(HttpClient, AnHttpsAddressIsNeverFollowedToHttp) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << tarnwick::testing::kNoTlsServer;
#else
  tarnwick::testing::TlsIdentity id;
  ScopedTrust trust(id);
  LocalServer plain, tls(&id);
  plain.svr().Get("/file",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  plain.svr().Get("/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url("/file")); });
  tls.svr().Get("/file",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  tls.svr().Get("/down",
                [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/file")); });
  tls.svr().Get("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url("/down")); });
  tls.svr().Get("/same", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });

  struct Case {
    std::string from;
    const char* body;  // null: refused
  };
  const Case cases[] = {
      {tls.url("/file"), "secure"},  // https
      {tls.url("/same"), "secure"},  // https to https
      {plain.url("/up"), "secure"},  // http to https
      {tls.url("/down"), nullptr},   // https to http
      {tls.url("/hop"), nullptr},    // https to https, then to http
  };
  // The self-update's own client (an overall time-out) follows the same rule.
  Client own(Client::Options{.overallTimeout = 10s});
  for (const auto& c : cases) {
    for (Client* client : {&Client::shared(), &own}) {
      auto r = client->get(Context::background(), c.from);
      if (c.body) {
        ASSERT_TRUE(r.has_value()) << c.from << ": " << r.error().text;
        EXPECT_EQ((*r)->readAll(100).value(), c.body);
      } else {
        ASSERT_FALSE(r.has_value()) << c.from;
        EXPECT_EQ(r.error().text, "Get \"" + c.from + "\": refused redirect to \"" + plain.url("/file") +
                                      "\": an https address is never followed to http");
      }
    }
  }
#endif
}

TEST(HttpClient, ABodyThatDripsFailsUnderTheLowSpeedLimit) {
  ScopedLimits restore;
  limits().stallTimeout = 5s;  // a byte every 50 ms never stalls
  limits().lowSpeedLimit = 1024;
  limits().lowSpeedTime = 1s;
  LocalServer s;
  std::atomic<bool> release{false};
  const auto started = std::chrono::steady_clock::now();
  s.svr().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream",
                             [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(50ms);
                               // Gives up after 10 s, so a client without the limit fails this test instead of hanging.
                               if (std::chrono::steady_clock::now() - started > 10s) return false;
                               return !release && sink.write("x", 1);
                             });
  });
  auto r = get(s.url("/drip"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::string got;
  auto st = (*r)->readInto(got, 1 << 20);
  release = true;
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text.find("Get \"" + s.url("/drip") + "\": timed out"), std::string::npos) << st.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), 200u);
}

TEST(HttpClient, ATransferExemptFromTheLowSpeedLimitMayDrip) {
  ScopedLimits restore;
  limits().stallTimeout = 5s;
  limits().lowSpeedLimit = 1024;
  limits().lowSpeedTime = 1s;
  LocalServer s;
  s.svr().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(30, "application/octet-stream", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(50ms);  // 20 B/s for 1.5 s
      return sink.write("x", 1);
    });
  });
  RequestOptions opts;
  opts.lowSpeedCheck = false;
  auto r = Client::shared().get(Context::background(), s.url("/drip"), opts);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  auto body = (*r)->readAll(1 << 20);
  ASSERT_TRUE(body.has_value()) << body.error().text;
  EXPECT_EQ(*body, std::string(30, 'x'));
}

TEST(HttpClient, TheFragmentStaysWithTheClient) {
  LocalServer s;
  std::string target;
  s.svr().Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.set_content("f", "text/plain");
  });
  auto r = get(s.url("/f?v=a%20b#part"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->readAll(10).value(), "f");
  EXPECT_EQ(target, "/f?v=a%20b");
}

TEST(HttpClient, RefusesOtherSchemesAndBadAddresses) {
  for (const auto& c : tarnwick::testing::kRefusedAddresses) {
    auto r = get(c.url);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
  }
}

TEST(HttpClient, ReusesTheConnection) {
  LocalServer s;
  std::vector<int> ports;
  std::mutex mu;
  s.svr().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
    res.set_content("x", "text/plain");
  });
  for (int i = 0; i < 3; ++i) {
    auto r = get(s.url("/p"));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE((*r)->readAll(10).has_value());
  }
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST(HttpClient, ServesConcurrentRequests) {
  LocalServer s;
  s.svr().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(20ms);
    res.set_content(std::string(req.matches[1]), "text/plain");
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto r = get(s.url("/n/" + std::to_string(i * 10 + k)));
        if (r && (*r)->readAll(100).value_or("") == std::to_string(i * 10 + k)) ++ok;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(HttpClient, BodyLimit) {
  LocalServer s;
  s.svr().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  auto r = get(s.url("/big"));
  ASSERT_TRUE(r.has_value());
  auto body = (*r)->readAll(4999);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().text, "http: response body larger than 4999 bytes");

  auto exact = get(s.url("/big"));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ((*exact)->readAll(5000).value().size(), 5000u);
}

TEST(HttpClient, BodyThatBreaksOffFailsAfterItsBytes) {
  LocalServer s;
  s.svr().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // close the connection halfway
      sink.write(std::string(50, 'x').data(), 50);
      return true;
    });
  });
  auto r = get(s.url("/short"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::string got;
  auto st = (*r)->readInto(got, 1000);
  EXPECT_FALSE(st.has_value());
  EXPECT_EQ(got.size(), 50u);  // what arrived is kept
}

TEST(HttpClient, StalledBodyFailsLikeAReadError) {
  ScopedLimits restore;
  limits().stallTimeout = 300ms;
  LocalServer s;
  std::atomic<bool> release{false};
  s.svr().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("0123456789", 10);
        return true;
      }
      for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
      return false;
    });
  });
  auto r = get(s.url("/stall"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::string got;
  auto st = (*r)->readInto(got, 1000);
  release = true;
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text, "Get \"" + s.url("/stall") + "\": no data received for 300 ms");
  EXPECT_EQ(got, "0123456789");
}

TEST(HttpClient, StalledHeadFails) {
  ScopedLimits restore;
  limits().stallTimeout = 300ms;
  LocalServer s;
  std::atomic<bool> release{false};
  s.svr().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  auto r = get(s.url("/slow"));
  release = true;
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("no data received for 300 ms"), std::string::npos) << r.error().text;
}

TEST(HttpClient, OverallTimeoutCoversTheWholeAnswer) {
  LocalServer s;
  std::atomic<bool> release{false};
  s.svr().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(50ms);
      if (release) return false;
      sink.write(std::string(10, 'x').data(), 10);
      return offset < 1000;
    });
  });
  Client c({.overallTimeout = 400ms});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.get(Context::background(), s.url("/drip"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  auto body = (*r)->readAll(10000);
  release = true;
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().text.find("timed out"), std::string::npos) << body.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(HttpClient, CancellationEndsTheRequestAndTheBody) {
  LocalServer s;
  std::atomic<bool> release{false};
  s.svr().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  s.svr().Get("/hangbody", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("abc", 3), true;
      for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
      return false;
    });
  });

  {
    CancelSource cs;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    auto r = get(s.url("/hang"), cs.context());
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "Get \"" + s.url("/hang") + "\": context canceled");
  }
  {
    CancelSource cs;
    auto r = get(s.url("/hangbody"), cs.context());
    ASSERT_TRUE(r.has_value());
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    std::string got;
    auto st = (*r)->readInto(got, 1000);
    canceller.join();
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().text.find("context canceled"), std::string::npos);
    EXPECT_EQ(got, "abc");
  }
  {
    CancelSource cs;
    cs.cancel();
    auto r = get(s.url("/hang"), cs.context());
    ASSERT_FALSE(r.has_value());  // nothing is sent for an ended context
  }
  release = true;
}

// The call ends when the context does, not when the server lets go of it.
TEST(HttpClient, CancellationDoesNotWaitForTheServer) {
  LocalServer s;
  std::atomic<bool> release{false};
  auto hold = [&] {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
  };
  s.svr().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    hold();
    res.set_content("late", "text/plain");
  });
  s.svr().Get("/hangbody", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("abc", 3), true;
      hold();
      return false;
    });
  });
  for (const char* path : {"/hang", "/hangbody"}) {
    CancelSource cs;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    auto r = get(s.url(path), cs.context());
    std::string got;
    const bool failed = !r || !(*r)->readInto(got, 1000);
    canceller.join();
    EXPECT_TRUE(failed) << path;
    // The server holds on for 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << path;
  }
  release = true;
}

TEST(HttpClient, ConnectionRefusedIsATransportError) {
  int port;
  {
    LocalServer s;  // take a free port, then let it go
    port = std::stoi(s.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  auto r = get("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("Get \"http://127.0.0.1:")) << r.error().text;
}

TEST(HttpClient, ExtraCaNeedsACertificate) {
  EXPECT_FALSE(setExtraCaPem("not a pem").has_value());
  EXPECT_TRUE(setExtraCaPem("").has_value());
}

}  // namespace
}  // namespace tarnwick::http
