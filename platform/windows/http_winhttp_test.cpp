// The WinHTTP client against a loopback server whose answers are written
// byte for byte, so they can misbehave in ways no server library allows:
// redirects, stalls, time-outs, cancellation, connection reuse. The shared
// client tests (http_test.cpp) run here too, on the cpp-httplib stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/testing/http_cases.hpp"
#include "platform/windows/http_winhttp_internal.hpp"
#include "platform/windows/testing/loopback_server.hpp"

namespace tarnwick::http {
namespace {

using namespace std::chrono_literals;

using Request = tarnwick::testing::LoopbackRequest;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::answer;
using tarnwick::testing::sendAll;


// Restores the network limits a test shortened.
struct ScopedLimits {
  // Copies the process-wide limits when constructed, so the destructor puts them back even when a
  // failed ASSERT returns early from the test.
  Limits saved = limits();
  ~ScopedLimits() { limits() = saved; }
};

// Every request here goes through Client::shared(), the one client all these tests use, so a
// connection it keeps open may serve a later request to the same server.
Result<std::unique_ptr<Response>> get(const std::string& url, Context ctx = Context::background()) {
  return Client::shared().get(ctx, url);
}

TEST(WinHttpClient, FollowsRedirectsOfEveryFormUpToTheLimit) {
  LoopbackServer s([](const Request& r, SOCKET c) {
    if (r.target.starts_with("/hop/")) {
      // The number after /hop/ counts the redirects still to come: /hop/10 takes ten hops to reach
      // /hop/0, exactly the limit, while /hop/11 needs eleven and must fail.
      const int n = std::stoi(r.target.substr(5));
      if (n == 0) sendAll(c, answer(200, "arrived"));
      // Every other hop relative to the current folder, the rest absolute paths.
      else if (n % 2)
        sendAll(c, answer(302, "", "Location: " + std::to_string(n - 1) + "\r\n"));
      else
        sendAll(c, answer(301, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n"));
    } else if (r.target == "/to-file") {
      sendAll(c, answer(302, "", "Location: file:///etc/passwd\r\n"));
    } else if (r.target == "/to-ftp") {
      sendAll(c, answer(302, "", "Location: FTP://127.0.0.1/x\r\n"));
    } else {
      sendAll(c, answer(404, "no"));
    }
    // Returning true leaves the connection open for further requests, which the reuse test below
    // relies on.
    return true;
  });
  auto r = get(s.url("/hop/10"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  // The effective URL is the last hop's address, not the one asked for.
  EXPECT_EQ((*r)->effectiveURL(), s.url("/hop/0"));
  EXPECT_EQ((*r)->readAll(100).value(), "arrived");

  auto over = get(s.url("/hop/11"));
  ASSERT_FALSE(over);
  // The error names the URL first asked for, not the hop where the count ran out.
  EXPECT_EQ(over.error().text, "Get \"" + s.url("/hop/11") + "\": stopped after 10 redirects");

  // A file URL and an upper-case ftp one must both be refused, with a message that names the
  // schemes allowed.
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto bad = get(s.url(path));
    ASSERT_FALSE(bad) << path;
    EXPECT_NE(bad.error().text.find("refused redirect to"), std::string::npos) << bad.error().text;
    EXPECT_NE(bad.error().text.find("only http and https"), std::string::npos) << bad.error().text;
  }
  // A 404 is a successful result that carries the status, not an error.
  auto missing = get(s.url("/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)->status(), 404);
}

TEST(WinHttpClient, AsksForTheRestOnEveryHopAndReadsTheAnswersHeaders) {
  const std::string file = "0123456789abcdefghij";
  std::mutex mu;
  std::vector<Request> seen;
  LoopbackServer s([&](const Request& r, SOCKET c) {
    {
      std::lock_guard lock(mu);
      seen.push_back(r);
    }
    // Every answer ends its connection: wine would keep an idle one open for
    // half a minute.
    if (r.target == "/moved") {
      sendAll(c, answer(302, "", "Location: /file\r\nConnection: close\r\n"));
      return false;
    }
    const auto range = r.header("Range");
    const auto ifRange = r.header("If-Range");
    // A validator that no longer matches (or a missing one) gets the whole file.
    if (range && range->starts_with("bytes=") && range->ends_with("-") && ifRange == "\"v\"") {
      const std::size_t from = std::stoul(range->substr(6));
      sendAll(c, answer(206, file.substr(from),
                        "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(file.size() - 1) + "/" +
                            std::to_string(file.size()) + "\r\nETag: \"v\"\r\nConnection: close\r\n"));
    } else {
      sendAll(
          c, answer(200, file, "ETag: \"v\"\r\nLast-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\nConnection: close\r\n"));
    }
    return false;
  });
  // Both the range and the validator go first to /moved, so the request that follows the redirect
  // must carry them again.
  auto rest = Client::shared().get(Context::background(), s.url("/moved"), {.rangeFrom = 12, .ifRange = "\"v\""});
  ASSERT_TRUE(rest) << rest.error().text;
  EXPECT_EQ((*rest)->status(), 206);
  // 8 is the file's 20 bytes less the 12 skipped.
  EXPECT_EQ((*rest)->contentLength(), 8);
  EXPECT_FALSE((*rest)->decompressed());
  EXPECT_EQ((*rest)->header("Content-Range"), "bytes 12-19/20");
  // Header lookup ignores case; a header the answer lacks, and the empty name, both give an empty
  // string.
  EXPECT_EQ((*rest)->header("content-range"), "bytes 12-19/20");
  EXPECT_EQ((*rest)->header("ETAG"), "\"v\"");
  EXPECT_EQ((*rest)->header("Last-Modified"), "");
  EXPECT_EQ((*rest)->header(""), "");
  EXPECT_EQ((*rest)->readAll(100).value(), "cdefghij");
  {
    std::lock_guard lock(mu);
    // Two requests, one for /moved and one for /file.
    ASSERT_EQ(seen.size(), 2u);
    // The redirect's request asks for the same rest as the final one.
    for (const Request& r : seen) {
      EXPECT_EQ(r.header("Range"), "bytes=12-") << r.target;
      EXPECT_EQ(r.header("If-Range"), "\"v\"") << r.target;
      // The offset counts bytes of the file itself: no encoding is asked for.
      EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt) << r.target;
    }
    // Cleared so that the checks at the end count only the next two requests.
    seen.clear();
  }

  // Without a range nothing of it is sent, and the whole file comes.
  auto whole = get(s.url("/file"));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ((*whole)->status(), 200);
  EXPECT_EQ((*whole)->header("Content-Range"), "");
  EXPECT_EQ((*whole)->header("last-modified"), "Wed, 16 Dec 2026 10:00:00 GMT");
  EXPECT_EQ((*whole)->readAll(100).value(), file);
  // A validator that would add lines to the head is not sent, and neither is the range.
  auto forged =
      Client::shared().get(Context::background(), s.url("/file"), {.rangeFrom = 5, .ifRange = "\"v\"\r\nX-Evil: 1"});
  ASSERT_TRUE(forged) << forged.error().text;
  EXPECT_EQ((*forged)->status(), 200);
  EXPECT_EQ((*forged)->readAll(100).value(), file);
  // The lock is held to the end of the test, since the server thread also writes to seen.
  std::lock_guard lock(mu);
  // Two requests again, the plain one and the forged one; in neither did the line break in the
  // validator produce a header line, and the range was dropped along with it.
  ASSERT_EQ(seen.size(), 2u);
  for (const Request& r : seen) {
    EXPECT_EQ(r.header("Range"), std::nullopt);
    EXPECT_EQ(r.header("If-Range"), std::nullopt);
    EXPECT_EQ(r.header("X-Evil"), std::nullopt);
  }
}

TEST(WinHttpClient, RefusesOtherSchemesAndBadAddresses) {
  // Each case pairs an address with the start of the error it must give; only that start is
  // compared.
  for (const auto& c : tarnwick::testing::kRefusedAddresses) {
    auto r = get(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
  }
}

TEST(WinHttpClient, ReusesTheConnectionAndKeepsBodiesWhole) {
  std::mutex mu;
  std::vector<int> ports;
  // The body is far larger than the 1000-byte limit used on it below.
  const std::string big(200'000, 'b');
  LoopbackServer s([&](const Request& r, SOCKET c) {
    {
      std::lock_guard lock(mu);
      // The client's source port: the same port on all three requests means one connection served
      // them.
      ports.push_back(r.remotePort);
    }
    sendAll(c, answer(200, r.target == "/big" ? big : "x"));
    return true;
  });
  for (int i = 0; i < 3; ++i) {
    auto r = get(s.url("/p"));
    ASSERT_TRUE(r) << r.error().text;
    // readAll's argument is the most bytes the caller accepts; "x" fits within 10.
    ASSERT_EQ((*r)->readAll(10).value(), "x");
  }
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);

  auto r = get(s.url("/big"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->contentLength(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ((*r)->readAll(big.size()).value(), big);
  auto limited = get(s.url("/big"));
  ASSERT_TRUE(limited);
  // The same 200000-byte body read with a limit of 1000 fails with this text.
  EXPECT_EQ((*limited)->readAll(1000).error().text, "http: response body larger than 1000 bytes");
}

TEST(WinHttpClient, BodyThatBreaksOffFailsAfterItsBytes) {
  LoopbackServer s([](const Request&, SOCKET c) {
    // The head promises 100 bytes, only 50 are sent, and returning false closes the connection.
    sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'));
    return false;
  });
  auto r = get(s.url("/short"));
  ASSERT_TRUE(r) << r.error().text;
  std::string got;
  // The read fails, yet the 50 bytes that did arrive are kept in got.
  EXPECT_FALSE((*r)->readInto(got, 1000));
  EXPECT_EQ(got.size(), 50u);
}

TEST(WinHttpClient, StallsFailLikeReadErrors) {
  ScopedLimits restore;
  // Shortened from the default so that the test ends quickly; ScopedLimits restores it.
  limits().stallTimeout = 300ms;
  // The handler needs the server it belongs to, which does not exist yet when the lambda is built;
  // it is set before the first request is sent.
  LoopbackServer* self = nullptr;
  LoopbackServer s([&](const Request& r, SOCKET c) {
    if (r.target == "/slow") {
      // Holds the answer back until the server is torn down, so the head never arrives within the
      // test.
      self->waitForStop();
      sendAll(c, answer(200, "late"));
      return false;
    }
    sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    self->waitForStop();
    return false;
  });
  self = &s;
  auto r = get(s.url("/stall"));
  ASSERT_TRUE(r) << r.error().text;
  std::string got;
  auto st = (*r)->readInto(got, 1000);
  ASSERT_FALSE(st);
  // The error names the URL and the 300 ms taken from stallTimeout.
  EXPECT_EQ(st.error().text, "Get \"" + s.url("/stall") + "\": no data received for 300 ms");
  EXPECT_EQ(got, "0123456789");

  // With no head at all, get itself fails with the same stall message.
  auto head = get(s.url("/slow"));
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().text.find("no data received for 300 ms"), std::string::npos) << head.error().text;
}

TEST(WinHttpClient, ABodyThatDripsFailsUnderTheLowSpeedLimit) {
  ScopedLimits restore;
  limits().stallTimeout = 5s;  // a byte every 50 ms never stalls
  // At most one byte every 50 ms, about 20 bytes a second, is far below 1024 bytes a second over
  // one second, so the low-speed check must end the read.
  limits().lowSpeedLimit = 1024;
  limits().lowSpeedTime = 1s;
  LoopbackServer* self = nullptr;
  LoopbackServer s([&](const Request&, SOCKET c) {
    sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    // Gives up after 10 s, so a client without the limit fails this test instead of hanging.
    for (int i = 0; i < 200 && !self->stopping(); ++i) {
      std::this_thread::sleep_for(50ms);
      sendAll(c, "x");
    }
    return false;
  });
  self = &s;
  const auto started = std::chrono::steady_clock::now();
  auto r = get(s.url("/drip"));
  ASSERT_TRUE(r) << r.error().text;
  std::string got;
  auto st = (*r)->readInto(got, 1 << 20);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("Get \"" + s.url("/drip") + "\": timed out"), std::string::npos) << st.error().text;
  // Well under the 10 s the server would spend dripping, so the limit, not the server giving up,
  // ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_FALSE(got.empty());
  // The server could send at most 200 bytes in all; fewer shows the read stopped early.
  EXPECT_LT(got.size(), 200u);
}

TEST(WinHttpClient, OverallTimeoutCoversTheWholeAnswer) {
  LoopbackServer* self = nullptr;
  LoopbackServer s([&](const Request&, SOCKET c) {
    sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100 && !self->stopping(); ++i) {
      std::this_thread::sleep_for(50ms);
      sendAll(c, std::string(10, 'x'));
    }
    return false;
  });
  self = &s;
  // A client of its own with a 400 ms overall deadline; the server needs about 5 s for 1000 bytes
  // at 10 bytes per 50 ms, so the deadline falls in the middle of the body, after the head has
  // come.
  Client c({.overallTimeout = 400ms});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.get(Context::background(), s.url("/drip"));
  ASSERT_TRUE(r) << r.error().text;
  auto body = (*r)->readAll(10000);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().text.find("timed out"), std::string::npos) << body.error().text;
  // The generous bound still proves that the read did not wait for the whole body.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(WinHttpClient, CancellationEndsTheRequestAndTheBody) {
  LoopbackServer* self = nullptr;
  LoopbackServer s([&](const Request& r, SOCKET c) {
    if (r.target == "/hang") {
      self->waitForStop();
      sendAll(c, answer(200, "late"));
    } else {
      sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      self->waitForStop();
    }
    return false;
  });
  self = &s;
  {
    CancelSource cs;
    // The cancel comes 100 ms in, while get is still waiting for a head that /hang never sends.
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    auto r = get(s.url("/hang"), cs.context());
    canceller.join();
    ASSERT_FALSE(r);
    // Cancellation gives the exact text, with the URL in front.
    EXPECT_EQ(r.error().text, "Get \"" + s.url("/hang") + "\": context canceled");
  }
  {
    CancelSource cs;
    // Here the head arrives, so it is the body read that the cancel ends.
    auto r = get(s.url("/hangbody"), cs.context());
    ASSERT_TRUE(r) << r.error().text;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cs.cancel();
    });
    std::string got;
    auto st = (*r)->readInto(got, 1000);
    canceller.join();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text.find("context canceled"), std::string::npos) << st.error().text;
    // The three bytes read before the cancel are kept.
    EXPECT_EQ(got, "abc");
  }
  {
    CancelSource cs;
    cs.cancel();
    EXPECT_FALSE(get(s.url("/hang"), cs.context()));  // nothing is sent for an ended context
  }
}

// What a callback may still write into (a read's buffer, the step's result)
// is held until WinHTTP's last callback for the handle, HANDLE_CLOSING, also
// for requests ended while WinHTTP still waited on the server; then let go.
TEST(WinHttpClient, EveryRequestsStateIsLetGoOfAtItsLastCallback) {
  {
    LoopbackServer* self = nullptr;
    LoopbackServer s([&](const Request& r, SOCKET c) {
      // sendAll's result doubles as the handler's answer on whether the connection stays open.
      if (r.target == "/ok") return sendAll(c, answer(200, "fine"));
      if (r.target == "/hang") {
        self->waitForStop();
      } else {
        sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        self->waitForStop();
      }
      return false;
    });
    self = &s;
    auto ok = get(s.url("/ok"));
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ((*ok)->readAll(100).value(), "fine");
    // Releases the response, since a live response keeps its exchange counted as open.
    ok->reset();
    for (const char* path : {"/hang", "/hangbody"}) {
      CancelSource cs;
      std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cs.cancel();
      });
      auto r = get(s.url(path), cs.context());
      std::string got;
      // For /hang the get fails; for /hangbody the get succeeds and the body read fails.
      const bool failed = !r || !(*r)->readInto(got, 1000);
      canceller.join();
      EXPECT_TRUE(failed) << path;
    }
  }  // the server lets go of its connections: WinHTTP ends its waits
  // Waits up to 500 times 10 ms, five seconds, for WinHTTP's last callbacks, which come after the
  // server has closed its sockets.
  for (int i = 0; i < 500 && detail::openExchanges() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(detail::openExchanges(), 0);
}

TEST(WinHttpClient, ConnectionRefusedIsATransportError) {
  int port;
  {
    // The server is torn down at the end of this scope, so nothing listens on the port when the
    // request is made.
    LoopbackServer s([](const Request&, SOCKET) { return false; });
    port = s.port();
  }
  auto r = get("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(r);
  // Only the start is compared; the rest comes from the system's error text.
  EXPECT_TRUE(r.error().text.starts_with("Get \"http://127.0.0.1:")) << r.error().text;
}

TEST(WinHttpClient, ExtraCaNeedsACertificate) {
  // Text that holds no certificate is refused, while an empty text is accepted.
  EXPECT_FALSE(setExtraCaPem("not a pem"));
  EXPECT_TRUE(setExtraCaPem(""));
}

}  // namespace
}  // namespace tarnwick::http
