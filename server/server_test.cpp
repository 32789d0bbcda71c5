/*
 * Tests GetServerInfo and GetNews against an httplib server on a free loopback port, which
 * LocalServer starts and the fixture points to through the base-URL override. The fixture
 * registers one route per kind of answer: good, lowercase, null, wrongly typed, trailing text,
 * empty, failing, cut short, and several news bodies. Records collects log lines through a
 * log::Capture, and each test creates one just before the calls it checks, so it can compare
 * GetServerInfo's records in order and check that GetNews writes none. Further tests cover bounded
 * logging of huge bodies, a refused connection, the 100-item news cap, a body left open after its
 * value, and parallel calls.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/server_get.hpp"
#include "core/settings.hpp"

namespace tarnwick::server {
namespace {

using namespace std::chrono_literals;

class LocalServer {
 public:
  LocalServer() {
    svr_.set_keep_alive_timeout(1);
    // bind_to_any_port lets the system pick a free port and returns it, so test processes running
    // side by side cannot collide.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    for (int i = 0; i < 500 && !svr_.is_running(); ++i) std::this_thread::sleep_for(2ms);
  }
  ~LocalServer() {
    // Stopping first ends listen_after_bind; joining before that would wait forever.
    svr_.stop();
    thread_.join();
  }
  httplib::Server& svr() { return svr_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// Collects log messages without their time stamps.
struct Records {
  // Guards lines, because the capture callback runs on whichever thread logs, as in
  // StatusCallsRunSideBySide.
  std::mutex mu;
  std::vector<std::string> lines;
  log::Capture capture{[this](std::string_view line) {
    std::lock_guard lock(mu);
    std::string msg(line.substr(20));  // "YYYY/MM/DD HH:MM:SS "
    // Only the final newline is dropped, so a body logged across several lines keeps its inner
    // breaks, as the /multiline case checks.
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    lines.push_back(msg);
  }};
};

struct ServerFixture : ::testing::Test {
  LocalServer server;
  Context ctx = Context::background();
  ServerFixture() {
    // Every GetServerInfo and GetNews call in a test goes to this server; the destructor clears
    // the override again.
    settings::overrideServerBaseURL(server.base());
    auto& s = server.svr();
    // Builds a handler that answers any request with the fixed body and status, labelled
    // application/json.
    auto json = [](const std::string& body, int status = 200) {
      return [body, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
      };
    };
    s.Get("/ok", json(R"({"Version":"1.2","Online":true,"ServerInfo":{"Uptime":"3600"},"Players":{"Online":42}})"));
    // Lowercase keys; the table below expects them to fill Online and Players.Online, so key case
    // does not matter to decoding.
    s.Get("/lower", json(R"({"online": true, "players": {"online": 3}})"));
    // A bare null decodes to a record with every field at its default.
    s.Get("/null", json("null"));
    // Online as text fails rather than being converted to a bool.
    s.Get("/texttrue", json(R"({"Online": "true"})"));
    // Port is a string field, so a JSON number fails with the path "ServerInfo.Port".
    s.Get("/portnum", json(R"({"Online": true, "ServerInfo": {"Port": 7171}})"));
    // Text after the value: GetServerInfo fails at offset 17, where "trailing" begins.
    s.Get("/trailing", json(R"({"Online": true} trailing)"));
    s.Get("/multiline", json("{\n  \"Online\": true\n}\n"));
    // A 204 with no body: an empty body is logged, and the status alone is the error.
    s.Get("/204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/500", json("oops", 500));
    // Declares 100 bytes but sends only the 10 bytes of {"Online": and then ends, so status 200
    // arrives and reading the body fails.
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/json", [](std::size_t off, std::size_t, httplib::DataSink& sink) {
        if (off > 0) return false;
        sink.write("{\"Online\":", 10);
        return true;
      });
    });
    // Two items followed by " <html>": GetNews keeps only the first JSON value, and the time
    // stamps keep their zone offsets.
    s.Get("/news", json(R"({"NewsShort":[
        {"CreatedAt":"2024-05-01T12:30:00+02:00","IconID":3,"Description":"First. More.","Id":7,"Title":"T1"},
        {"CreatedAt":"2024-04-01T08:00:00.250Z","IconID":255,"Description":"","Id":6,"Title":""}]} <html>)"));
    s.Get("/news-none", json(R"({"Other":1})"));
    s.Get("/news-null", json(R"({"NewsShort":null})"));
    // A time without a zone (here) and one with a space instead of "T" (next route) are not RFC
    // 3339 date-times, so both fail.
    s.Get("/news-nozone", json(R"({"NewsShort":[{"CreatedAt":"2024-05-01T12:30:00"}]})"));
    s.Get("/news-blank", json(R"({"NewsShort":[{"CreatedAt":"2024-05-01 12:30:00Z"}]})"));
    // 256 does not fit IconID's range of 0..255.
    s.Get("/news-icon", json(R"({"NewsShort":[{"IconID":256}]})"));
  }
  // Restores the default base URL, so nothing after this test reaches the stopped port.
  ~ServerFixture() override { settings::overrideServerBaseURL(""); }
};

struct InfoCase {
  const char* path;
  const char* error;  // null: success; otherwise the error's beginning
  std::vector<std::string> records;  // each record's beginning, in order
};

// A fresh Records per case keeps each case's log lines apart. Comparing the count first makes an
// extra or missing record fail before the prefixes are checked.
TEST_F(ServerFixture, GetServerInfoLogsEachStepInOrder) {
  const std::string b = server.base();
  const InfoCase cases[] = {
      {"/ok", nullptr,
       {"GetServerInfo: Fetching " + b + "/ok", "GetServerInfo: Response status: 200",
        R"(GetServerInfo: Response body: {"Version":"1.2")",
        "GetServerInfo: Success - Online=true (type: bool), Uptime=3600, Players=42"}},
      {"/lower", nullptr,
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200", "GetServerInfo: Response body:",
        "GetServerInfo: Success - Online=true (type: bool), Uptime=, Players=3"}},
      {"/null", nullptr,
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200", "GetServerInfo: Response body: null",
        "GetServerInfo: Success - Online=false (type: bool), Uptime=, Players=0",
        "GetServerInfo: WARNING - Online field is false, but server might be online"}},
      {"/multiline", nullptr,
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200",
        "GetServerInfo: Response body: {\n  \"Online\": true\n}", "GetServerInfo: Success - Online=true"}},
      {"/texttrue", R"(json: field "Online": expected boolean, got string)",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200", "GetServerInfo: Response body:",
        R"(GetServerInfo: JSON decode failed: json: field "Online": expected boolean, got string)",
        R"(GetServerInfo: Raw response: {"Online": "true"})"}},
      {"/portnum", R"(json: field "ServerInfo.Port": expected string, got number)",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200", "GetServerInfo: Response body:",
        "GetServerInfo: JSON decode failed:", "GetServerInfo: Raw response:"}},
      {"/trailing", "json: syntax error: expected end of input at offset 17",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200", "GetServerInfo: Response body:",
        "GetServerInfo: JSON decode failed:", "GetServerInfo: Raw response:"}},
      {"/204", "http 204",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 204", "GetServerInfo: Non-200 response body: "}},
      {"/500", "http 500",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 500",
        "GetServerInfo: Non-200 response body: oops"}},
      {"/broken", "Get \"",
       {"GetServerInfo: Fetching", "GetServerInfo: Response status: 200",
        "GetServerInfo: Failed to read response body: Get \""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Records rec;
    auto r = GetServerInfo(ctx, c.path);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
    }
    ASSERT_EQ(rec.lines.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i)
      EXPECT_TRUE(rec.lines[i].starts_with(c.records[i])) << rec.lines[i] << "\n  expected: " << c.records[i];
  }
}

// A server (or whoever answers for it) can send megabytes; the log keeps a
// few KiB of each answer and how much it left out.
TEST_F(ServerFixture, GetServerInfoLogsABoundedPrefixOfAnyAnswer) {
  // 1 MiB of padding, far beyond what the log keeps of an answer.
  const std::string pad(1 << 20, 'p');
  auto& s = server.svr();
  s.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Online":true,"Pad":")" + pad + R"("})", "application/json");
  });
  s.Get("/huge-text", [&](const httplib::Request&, httplib::Response& res) { res.set_content(pad, "text/plain"); });
  s.Get("/huge-500", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(pad, "text/plain");
  });
  // Valid JSON, plain text that fails decoding, and a 500 status reach the body, raw-response and
  // non-200 records in turn.
  for (const char* path : {"/huge", "/huge-text", "/huge-500"}) {
    Records r;
    (void)GetServerInfo(ctx, path);
    std::size_t total = 0, cut = 0;
    for (const auto& line : r.lines) {
      // Each line must stay under 5 KiB and all of a call's lines under 16 KiB, and at least one
      // line must end with the note of what was left out.
      EXPECT_LE(line.size(), 5u * 1024) << path << ": " << line.substr(0, 80);
      total += line.size();
      cut += line.ends_with(" more bytes not logged]");
    }
    EXPECT_LE(total, 16u * 1024) << path;
    EXPECT_GE(cut, 1u) << path;
  }
}

TEST_F(ServerFixture, GetServerInfoWithoutConnection) {
  // Port 1 on the loopback refuses the connection, so the call fails before any status and writes
  // only two records.
  settings::overrideServerBaseURL("http://127.0.0.1:1");
  Records rec;
  auto r = GetServerInfo(ctx, "/client/info.php");
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[0], "GetServerInfo: Fetching http://127.0.0.1:1/client/info.php");
  EXPECT_EQ(rec.lines[1], "GetServerInfo: HTTP request failed: " + r.error().text);
}

// Fields the answer lacks come back as defaults, "" for Port and 0 for Peak, so the page finds
// every key.
TEST_F(ServerFixture, GetServerInfoGivesThePageEveryField) {
  auto r = GetServerInfo(ctx, "/ok");
  ASSERT_TRUE(r.has_value());
  const auto j = toJson(*r);
  EXPECT_EQ(j.at("Version"), "1.2");
  EXPECT_EQ(j.at("Online"), true);
  EXPECT_EQ(j.at("ServerInfo").at("Uptime"), "3600");
  EXPECT_EQ(j.at("ServerInfo").at("Port"), "");
  EXPECT_EQ(j.at("Players").at("Online"), 42);
  EXPECT_EQ(j.at("Players").at("Peak"), 0);
}

// The trailing " <html>" is ignored. "08:00:00.250Z" comes back as ".25Z": the fraction keeps its
// value but not its trailing zero.
TEST_F(ServerFixture, GetNewsReadsTheFirstValueAndKeepsOffsets) {
  Records rec;
  auto r = GetNews(ctx, "/news");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(r->has_value());
  ASSERT_EQ((*r)->size(), 2u);
  const auto j = toJson(*r);
  EXPECT_EQ(j.at(0).at("CreatedAt"), "2024-05-01T12:30:00+02:00");
  EXPECT_EQ(j.at(0).at("IconID"), 3);
  EXPECT_EQ(j.at(0).at("Id"), 7);
  EXPECT_EQ(j.at(0).at("Title"), "T1");
  EXPECT_EQ(j.at(1).at("CreatedAt"), "2024-04-01T08:00:00.25Z");
  EXPECT_EQ(j.at(1).at("IconID"), 255);
  EXPECT_TRUE(rec.lines.empty());  // news writes no record
}

// One Records serves the whole loop, since no case may write any record.
TEST_F(ServerFixture, GetNewsFailuresAndAbsentLists) {
  struct Case {
    const char* path;
    const char* error;  // null: success with an absent list
  } cases[] = {
      {"/news-none", nullptr},
      {"/news-null", nullptr},
      {"/news-nozone", "json: field \"NewsShort[0].CreatedAt\": not an RFC 3339 date-time"},
      {"/news-blank", "json: field \"NewsShort[0].CreatedAt\": not an RFC 3339 date-time"},
      {"/news-icon", "json: field \"NewsShort[0].IconID\": 256 is out of range (0..255)"},
      {"/404", "http 404"},
      {"/204", "http 204"},
  };
  Records rec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = GetNews(ctx, c.path);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_FALSE(r->has_value());
      EXPECT_TRUE(toJson(*r).is_null());
    }
  }
  EXPECT_TRUE(rec.lines.empty());
}

// The body holds 150 items with Id i and Title "t" plus i. Only the first 100 are kept, so the
// last kept title is "t99".
TEST_F(ServerFixture, GetNewsKeepsTheFirstHundredItems) {
  static_assert(kMaxNewsItems == 100);
  std::string body = R"({"NewsShort":[)";
  for (int i = 0; i < 150; ++i) body += fmt::format(R"({}{{"Id":{},"Title":"t{}"}})", i ? "," : "", i, i);
  body += "]}";
  server.svr().Get("/news-many", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  auto r = GetNews(ctx, "/news-many");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(r->has_value());
  ASSERT_EQ((*r)->size(), kMaxNewsItems);
  EXPECT_EQ((*r)->back().Title, "t99");
}

// The handler sends the whole value at once, then holds the connection open for up to 40 s (400
// waits of 100 ms) unless finished is set. A reader that waited for the declared length would
// stall for that long.
TEST_F(ServerFixture, GetNewsDoesNotWaitForABodyLeftOpenAfterTheValue) {
  // Shared with the handler, which may still run after this test has returned.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  server.svr().Get("/news-open", [finished](const httplib::Request&, httplib::Response& res) {
    // The declared length promises more than the value; the rest never comes.
    const std::string value = R"({"NewsShort":[{"Id":1}]})";
    // Declares 100 more bytes than the value, and those bytes never come.
    res.set_content_provider(value.size() + 100, "application/json",
                             [finished, value](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(value.data(), value.size());
                               for (int i = 0; i < 400 && !*finished; ++i) std::this_thread::sleep_for(100ms);
                               return false;
                             });
  });
  // Runs GetNews on another thread, so the test can time it out instead of hanging.
  auto running = std::async(std::launch::async, [&] { return GetNews(ctx, "/news-open"); });
  const bool answered = running.wait_for(10s) == std::future_status::ready;  // the query time-out is 30 s
  *finished = true;
  EXPECT_TRUE(answered) << "the news request waited for bytes after the value";
  auto r = running.get();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->size(), 1u);
}

// Calls serverGET directly: the base URL has no trailing slash, and nothing is inserted between it
// and the path.
TEST_F(ServerFixture, ServerGETGluesThePathUnchanged) {
  settings::overrideServerBaseURL("http://127.0.0.1:1");
  // No leading "/": the path lands in the port, which then no longer parses.
  auto r = settings::serverGET(ctx, "client/info.php");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("parse \"http://127.0.0.1:1client/info.php\"")) << r.error().text;
}

TEST_F(ServerFixture, StatusCallsRunSideBySide) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&] {
      if (auto r = GetServerInfo(ctx, "/ok"); r && r->Players_.Online == 42) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 6);
}

}  // namespace
}  // namespace tarnwick::server
