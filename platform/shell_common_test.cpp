/*
 * Tests the shell's shared logic through its pure functions and through a PageBridge attached to a
 * recording window. Asset serving, origin checks and content types are driven by tables of
 * addresses against a small fixed file set. The event outbox is checked for merging and, with
 * several threads, for order. Window sizing and crash recovery are walked through tables of screen
 * areas and times. RecordingWindow keeps the scripts and posted work, and the test runs that work
 * itself where the window thread would.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/shell.hpp"
#include "platform/shell_internal.hpp"

namespace tarnwick::shell::detail {
namespace {

using nlohmann::json;

// Views the literal's own bytes, which have static storage, so the spans in kFiles stay valid for
// the whole run.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// "robots.txt" sits outside assets/ to show that only the index and assets/ are served. The space
// in "a b.svg" is reached only through percent-decoding.
const AssetFile kFiles[] = {
    {"assets/font-x.woff2", bytes("W2")},
    {"assets/index-abc.js", bytes("js")},
    {"assets/index-abc.css", bytes("css")},
    {"assets/logo-Ab_-.png", bytes("png")},
    {"assets/a b.svg", bytes("svg")},
    {"index.html", bytes("<html>")},
    {"robots.txt", bytes("no")},
};

TEST(ServeAsset, GivesThePageTheAssetsAndNothingElse) {
  struct Case {
    const char* host;
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  // The query in "?v=2" is cut before lookup. "%2e%2e" decodes to dots that match no entry.
  // "bad%zz" is a broken escape. "/ASSETS/" fails because the prefix check and lookup are
  // case-sensitive.
  const Case cases[] = {
      {"app", "/", 200, "<html>", "text/html; charset=utf-8"},
      {"app", "/index.html", 200, "<html>", "text/html; charset=utf-8"},
      {"app", "/assets/index-abc.js", 200, "js", "text/javascript; charset=utf-8"},
      {"app", "/assets/index-abc.css", 200, "css", "text/css; charset=utf-8"},
      {"app", "/assets/font-x.woff2", 200, "W2", "font/woff2"},
      {"app", "/assets/logo-Ab_-.png", 200, "png", "image/png"},
      {"app", "/assets/a%20b.svg", 200, "svg", "image/svg+xml"},
      {"app", "/assets/index-abc.js?v=2", 200, "js", "text/javascript; charset=utf-8"},
      // Anything else is not found.
      {"app", "/assets/missing.js", 404, "", ""},
      {"app", "/assets/", 404, "", ""},
      {"app", "/assets", 404, "", ""},
      {"app", "/robots.txt", 404, "", ""},
      {"app", "/assets/../index.html", 404, "", ""},
      {"app", "/assets/%2e%2e/index.html", 404, "", ""},
      {"app", "/assets/bad%zz", 404, "", ""},
      {"app", "/ASSETS/index-abc.js", 404, "", ""},
      {"other", "/", 404, "", ""},
      {"", "/index.html", 404, "", ""},
  };
  for (const auto& c : cases) {
    // The hosts "other" and "" are turned away before any path is read.
    auto r = serveAsset(kFiles, c.host, c.path);
    EXPECT_EQ(r.status, c.status) << c.host << c.path;
    if (c.status == 200) {
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()), c.body) << c.path;
      EXPECT_EQ(r.contentType, c.type) << c.path;
    }
  }
}

TEST(ServeAt, AnswersOnlyAddressesAtTheOrigin) {
  struct Case {
    const char* url;
    int status;
    const char* body;
  };
  // Scheme and host may change case because the origin comparison ignores ASCII case. The origin
  // with nothing after it is served as the index, since the path left over is empty.
  const Case cases[] = {
      {"https://tarnwick.localhost/", 200, "<html>"},
      {"https://tarnwick.localhost", 200, "<html>"},
      {"https://tarnwick.localhost/index.html", 200, "<html>"},
      {"https://tarnwick.localhost/?lang=pl", 200, "<html>"},
      {"https://tarnwick.localhost/assets/index-abc.js", 200, "js"},
      {"HTTPS://Tarnwick.LocalHost/assets/a%20b.svg", 200, "svg"},
      // Other origins, also ones that begin like ours.
      {"https://tarnwick.localhost.evil.example/", 404, ""},
      {"https://tarnwick.localhost:8443/", 404, ""},
      {"https://tarnwick.localhostx/index.html", 404, ""},
      {"http://tarnwick.localhost/", 404, ""},
      {"https://evil.example/https://tarnwick.localhost/", 404, ""},
      {"", 404, ""},
      // The serving rules still hold at the origin.
      {"https://tarnwick.localhost/robots.txt", 404, ""},
      {"https://tarnwick.localhost/assets/%2e%2e/index.html", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = serveAt(kFiles, kWebOrigin, c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()), c.body) << c.url;
    }
  }
}

TEST(ContentType, FitsTheFileKind) {
  struct Case {
    const char* path;
    const char* type;
  };
  // "X.PNG" is lower-cased before lookup, and the dot in "assets.d" belongs to the folder, not the
  // file.
  const Case cases[] = {
      {"assets/x.woff", "font/woff"},
      {"assets/data.json", "application/json"},
      {"assets/X.PNG", "image/png"},
      {"assets/noext", "application/octet-stream"},
      {"assets.d/noext", "application/octet-stream"},
      {"assets/x.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path), c.type) << c.path;
}

// The two names the outbox merges; every other name is kept as pushed.
const std::vector<std::string> kProgress = {"update:fileProgress", "update:totalProgress"};

// Formats each event as name=value for an easy comparison, with strings keeping their JSON quotes.
std::vector<std::string> names(const std::vector<Event>& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(e.name + "=" + e.value.dump());
  return out;
}

TEST(EventOutbox, MergesProgressButNeverAcrossAStatus) {
  EventOutbox box(kProgress);
  EXPECT_TRUE(box.push("update:fileProgress", 0.1));  // first: the caller arranges a delivery
  EXPECT_FALSE(box.push("update:totalProgress", 0.01));
  // Replaces the 0.1 queued earlier, since no other event has come between; the same happens to
  // totalProgress at 0.02.
  EXPECT_FALSE(box.push("update:fileProgress", 0.2));
  EXPECT_FALSE(box.push("update:totalProgress", 0.02));
  EXPECT_FALSE(box.push("update:status", "Downloading b"));
  // The status moved the merge start past itself, so 0.0 is a new entry after it, and 0.5 then
  // replaces 0.0.
  EXPECT_FALSE(box.push("update:fileProgress", 0.0));
  EXPECT_FALSE(box.push("update:fileProgress", 0.5));
  EXPECT_FALSE(box.push("update:status", "Ready"));
  // Two equal statuses are both kept, because only the coalesced names merge.
  EXPECT_FALSE(box.push("update:status", "Ready"));
  EXPECT_FALSE(box.push("update:totalProgress", 1));
  EXPECT_FALSE(box.push("other", 1));
  // "other" is not coalesced, so both values are kept and each moves the merge start.
  EXPECT_FALSE(box.push("other", 2));
  const std::vector<std::string> want = {
      "update:fileProgress=0.2",       "update:totalProgress=0.02", "update:status=\"Downloading b\"",
      "update:fileProgress=0.5",       "update:status=\"Ready\"",   "update:status=\"Ready\"",
      "update:totalProgress=1",        "other=1",                   "other=2",
  };
  EXPECT_EQ(names(box.take()), want);
  EXPECT_TRUE(box.empty());
  // After a take the next event arranges a delivery again, and merging starts afresh.
  EXPECT_TRUE(box.push("update:totalProgress", 0.3));
  EXPECT_FALSE(box.push("update:totalProgress", 0.4));
  EXPECT_EQ(names(box.take()), std::vector<std::string>{"update:totalProgress=0.4"});
}

TEST(EventOutbox, KeepsEveryStatusInOrderUnderConcurrentProgress) {
  EventOutbox box(kProgress);
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    // Pushes progress as fast as it can, so that merging is tried between every pair of statuses.
    for (int i = 0; !stop.load(); ++i) box.push("update:fileProgress", i);
  });
  std::vector<std::string> statuses;
  std::thread taker([&] {
    // Keeps taking after stop while anything is queued, so the last statuses pushed before stop
    // are not lost.
    while (!stop.load() || !box.empty())
      for (auto& e : box.take())
        if (e.name == "update:status") statuses.push_back(e.value.get<std::string>());
  });
  // Each status is its own entry and moves the merge start, so all 2000 must arrive, in order.
  for (int i = 0; i < 2000; ++i) box.push("update:status", std::to_string(i));
  stop = true;
  noise.join();
  taker.join();
  ASSERT_EQ(statuses.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(PageMessage, ReadsTheRuntimesMessages) {
  auto call = parsePageMessage(R"({"type":"call","id":7,"method":"GetNews","args":["/x",1]})");
  EXPECT_EQ(call.kind, PageMessage::Kind::Call);
  EXPECT_EQ(call.id, json(7));
  EXPECT_EQ(call.method, "GetNews");
  EXPECT_EQ(call.args, json::parse(R"(["/x",1])"));
  EXPECT_EQ(parsePageMessage(R"({"type":"call","id":1,"method":"A"})").args, json::array());
  EXPECT_EQ(parsePageMessage(R"({"type":"ready"})").kind, PageMessage::Kind::Ready);
  EXPECT_EQ(parsePageMessage(R"({"type":"drag"})").kind, PageMessage::Kind::Drag);
  EXPECT_EQ(parsePageMessage(R"({"type":"minimise"})").kind, PageMessage::Kind::Minimise);
  EXPECT_EQ(parsePageMessage(R"({"type":"quit"})").kind, PageMessage::Kind::Quit);
  // "" and "nonsense" fail to parse, "[]" is not an object, and the rest lack a string type, a
  // numeric id or a string method.
  for (const char* bad : {"", "nonsense", "[]", R"({"type":1})", R"({"type":"call","method":"A"})",
                          R"({"type":"call","id":"x","method":"A"})", R"({"type":"call","id":1,"method":2})",
                          R"({"type":"other"})"}) {
    EXPECT_EQ(parsePageMessage(bad).kind, PageMessage::Kind::Invalid) << bad;
  }
}

TEST(InvokeBound, ChecksArgumentsBeforeTheMethodRuns) {
  int runs = 0;
  // Checks the count first, then each argument from the first, so the first bad position is the
  // one reported.
  BoundMethod m{"Add", {ParamType::Number, ParamType::String}, [&](const json& a) -> Result<json> {
                  ++runs;
                  return json(a[0].get<double>() + 1);
                }};
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {json::array({1, 2}), "Add: argument 2 must be a string, got number"},
      {json::array({"1", "x"}), "Add: argument 1 must be a number, got string"},
      {json::array({1}), "Add: expected 2 argument(s), got 1"},
      {json::array({1, "x", 3}), "Add: expected 2 argument(s), got 3"},
      {json::array({nullptr, "x"}), "Add: argument 1 must be a number, got null"},
      {json::object(), "Add: arguments must be an array"},
  };
  for (const auto& c : cases) {
    auto r = invokeBound(m, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().text, c.error);
  }
  // No failing case reached the method.
  EXPECT_EQ(runs, 0);
  auto ok = invokeBound(m, json::array({1.5, "x"}));
  ASSERT_TRUE(ok);
  // 1.5 + 1 gives 2.5.
  EXPECT_EQ(*ok, json(2.5));
  EXPECT_EQ(runs, 1);
}

TEST(InvokeBound, TurnsFailuresAndStrayExceptionsIntoTheirText) {
  // A method's own failure passes its text through unchanged.
  BoundMethod failing{"F", {}, [](const json&) -> Result<json> { return fail("manifest http 500"); }};
  BoundMethod throwing{"T", {}, [](const json&) -> Result<json> { throw std::runtime_error("stray"); }};
  // 42 is no std::exception, so the text falls back to the method name.
  BoundMethod odd{"O", {}, [](const json&) -> Result<json> { throw 42; }};
  BoundMethod empty{"E", {}, nullptr};
  EXPECT_EQ(invokeBound(failing, json::array()).error().text, "manifest http 500");
  EXPECT_EQ(invokeBound(throwing, json::array()).error().text, "stray");
  EXPECT_EQ(invokeBound(odd, json::array()).error().text, "O: unexpected failure");
  // An empty invoke throws when called, and that is caught; only the failure is checked, because
  // that exception's text is not fixed.
  EXPECT_FALSE(invokeBound(empty, json::array()));
}

TEST(Scripts, CarryValuesAsJsonThatAScriptCanHold) {
  EXPECT_EQ(settleScript(3, true, json{{"Online", true}}),
            R"(window.__tarnwickHost&&window.__tarnwickHost.settle(3,true,{"Online":true});)");
  EXPECT_EQ(settleScript(4, false, "refusing to open \"x\""),
            R"(window.__tarnwickHost&&window.__tarnwickHost.settle(4,false,"refusing to open \"x\"");)");
  EXPECT_EQ(settleScript(5, true, nullptr), R"(window.__tarnwickHost&&window.__tarnwickHost.settle(5,true,null);)");
  // Non-ASCII is escaped; bytes that are not UTF-8 are replaced instead of failing the reply.
  EXPECT_EQ(scriptJson("zażółć\u2028"), R"("za\u017c\u00f3\u0142\u0107\u2028")");
  // The byte 0xff is not UTF-8 and becomes U+FFFD instead of failing the dump.
  EXPECT_EQ(scriptJson(std::string("a\xff" "b")), R"("a\ufffdb")");
  EXPECT_EQ(eventsScript({{"update:status", "Ready"}, {"update:totalProgress", 1}}),
            R"(window.__tarnwickHost&&window.__tarnwickHost.events([["update:status","Ready"],["update:totalProgress",1]]);)");
}

TEST(RuntimeScript, DefinesOneFunctionPerMethod) {
  const std::string s = runtimeScript({"GetInstallDir", "OpenLink"});
  // The method names appear as one JSON array in the script, in the order given.
  EXPECT_NE(s.find(R"(["GetInstallDir","OpenLink"].forEach)"), std::string::npos);
  EXPECT_EQ(s.find("__METHODS__"), std::string::npos);
  EXPECT_NE(s.find("window.tarnwick = {"), std::string::npos);
}

// A window that only records: scripts run, work posted (run by the test, as
// the window thread would), flushes asked for and the page's requests.
struct RecordingWindow final : PageBridge::Window {
  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> posted;
  int flushes = 0, drags = 0, minimises = 0, closes = 0;

  void evaluate(const std::string& script) override { scripts.push_back(script); }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
  }
  void scheduleFlush() override { ++flushes; }
  void beginDrag() override { ++drags; }
  void minimise() override { ++minimises; }
  void close() override { ++closes; }

  // Runs what was posted, waiting up to 30 s for at least `atLeast` items:
  // a call's own thread can take seconds to start under wine on a loaded
  // two-core machine.
  void runPosted(std::size_t atLeast = 0) {
    // 3000 rounds of 10 ms make the 30 s bound. With atLeast 0 the loop breaks at once and runs
    // whatever is there.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mu);
        if (posted.size() >= atLeast) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mu);
      work.swap(posted);
    }
    // Runs the work outside the lock, so a posted function that posts again does not wait on mu.
    for (auto& fn : work) fn();
  }
};

Options bridgeOptions() {
  Options o;
  // Only "progress" merges, and Echo gives back its one string argument.
  o.coalescedEvents = {"progress"};
  o.bindings.push_back(BoundMethod{"Echo", {ParamType::String}, [](const json& a) -> Result<json> { return a[0]; }});
  return o;
}

std::string call(int id, std::string_view method, json args) {
  // Builds the call message the way the page's runtime sends it.
  return json{{"type", "call"}, {"id", id}, {"method", method}, {"args", std::move(args)}}.dump();
}

TEST(PageBridge, EventsWaitForThePageRuntimeThenGoOutMerged) {
  RecordingWindow w;
  PageBridge bridge(w, bridgeOptions());
  bridge.newDocument();
  // Before the page's runtime is there (also before the view exists): kept, not dropped.
  bridge.emit("status", "Downloading a");
  bridge.emit("progress", 0.25);
  bridge.emit("progress", 0.5);
  EXPECT_EQ(w.flushes, 1);
  // The page has not said ready, so the flush keeps the queue and runs no script.
  bridge.flushEvents();
  EXPECT_TRUE(w.scripts.empty());

  bridge.onMessage(R"({"type":"ready"})");
  ASSERT_EQ(w.scripts.size(), 1u);
  // The focus event, still false, is queued by Ready after the waiting events and goes out in the
  // same script.
  EXPECT_EQ(w.scripts[0],
            eventsScript({{"status", "Downloading a"}, {"progress", 0.5}, {std::string(kFocusEvent), false}}));

  // Once the view is gone, nothing more reaches it.
  bridge.viewGone();
  bridge.emit("status", "Ready");
  // After viewGone the flush throws the status away instead of keeping it.
  bridge.flushEvents();
  EXPECT_EQ(w.scripts.size(), 1u);
}

// The events that reached the page, in order, from the scripts the window ran.
std::vector<Event> delivered(RecordingWindow& w, PageBridge& bridge) {
  bridge.flushEvents();
  std::vector<Event> out;
  for (const auto& s : w.scripts) {
    const std::string head = "window.__tarnwickHost&&window.__tarnwickHost.events(";
    if (!s.starts_with(head)) continue;
    // Cuts the script's head and its closing ");" (two characters) to get the JSON array of [name,
    // value] pairs.
    for (const auto& e : json::parse(s.substr(head.size(), s.size() - head.size() - 2))) {
      out.push_back({e[0].get<std::string>(), e[1]});
    }
  }
  // Clears the scripts, so each call reports only what arrived since the last one.
  w.scripts.clear();
  return out;
}

TEST(PageBridge, TellsEachDocumentTheFocusAtItsStartAndEveryChange) {
  const std::string focus(kFocusEvent);
  RecordingWindow w;
  PageBridge bridge(w, bridgeOptions());
  bridge.newDocument();
  // Before the runtime is ready only the latest state counts.
  bridge.windowFocus(true);
  bridge.windowFocus(false);
  bridge.windowFocus(true);
  EXPECT_TRUE(delivered(w, bridge).empty());
  bridge.onMessage(R"({"type":"ready"})");
  EXPECT_EQ(delivered(w, bridge), (std::vector<Event>{{focus, true}}));

  bridge.windowFocus(true);  // no change, nothing said
  bridge.windowFocus(false);
  bridge.emit("status", "Ready");
  bridge.windowFocus(true);
  // The focus events keep their place between other events.
  EXPECT_EQ(delivered(w, bridge), (std::vector<Event>{{focus, false}, {"status", "Ready"}, {focus, true}}));

  // A reloaded page starts without the state and hears it once ready.
  bridge.windowFocus(false);
  (void)delivered(w, bridge);
  // A new document is not ready again until it says so, and it then hears the focus state held at
  // that moment.
  bridge.newDocument();
  bridge.onMessage(R"({"type":"ready"})");
  EXPECT_EQ(delivered(w, bridge), (std::vector<Event>{{focus, false}}));
}

TEST(PageBridge, AnswersCallsOfTheCurrentDocumentOnly) {
  RecordingWindow w;
  PageBridge bridge(w, bridgeOptions());
  bridge.newDocument();
  // The call runs on its own thread, and its answer arrives only as posted work.
  bridge.onMessage(call(1, "Echo", {"hi"}));
  w.runPosted(1);
  ASSERT_EQ(w.scripts.size(), 1u);
  EXPECT_EQ(w.scripts[0], settleScript(1, true, "hi"));

  // Unknown methods and wrong arguments are rejected with the shell's text.
  bridge.onMessage(call(2, "Nope", json::array()));
  ASSERT_EQ(w.scripts.size(), 2u);
  EXPECT_EQ(w.scripts[1], settleScript(2, false, unknownMethodText("Nope")));
  // A wrong argument still starts a thread, where invokeBound rejects it, so the answer is posted
  // like any other.
  bridge.onMessage(call(3, "Echo", {1}));
  w.runPosted(1);
  ASSERT_EQ(w.scripts.size(), 3u);
  EXPECT_EQ(w.scripts[2], settleScript(3, false, "Echo: argument 1 must be a string, got number"));

  // An answer that arrives after the page was reloaded is not given to the new page.
  bridge.onMessage(call(4, "Echo", {"old"}));
  // The call has already captured the old document number, so its posted answer no longer matches
  // and is dropped.
  bridge.newDocument();
  w.runPosted(1);
  EXPECT_EQ(w.scripts.size(), 3u);
}

TEST(PageBridge, CarriesThePagesWindowRequestsAndQuitsOnTheWindowThread) {
  RecordingWindow w;
  PageBridge bridge(w, bridgeOptions());
  // Drag and minimise reach the window at once.
  bridge.onMessage(R"({"type":"drag"})");
  bridge.onMessage(R"({"type":"minimise"})");
  EXPECT_EQ(w.drags, 1);
  EXPECT_EQ(w.minimises, 1);
  bridge.onMessage(R"({"type":"quit"})");
  bridge.requestQuit();
  // Both closes were only posted, one from the page's quit and one from requestQuit.
  EXPECT_EQ(w.closes, 0);  // never inside the web view's own event
  w.runPosted();
  EXPECT_EQ(w.closes, 2);

  // After the run, nothing is posted any more.
  bridge.end();
  // After end, requestQuit and emit both return before posting or scheduling anything.
  bridge.requestQuit();
  bridge.emit("status", "late");
  w.runPosted();
  EXPECT_EQ(w.closes, 2);
  // No event was emitted while open, so the one after end would have been the first flush.
  EXPECT_EQ(w.flushes, 0);
}

}  // namespace
}  // namespace tarnwick::shell::detail

namespace tarnwick::shell::detail {
namespace {

TEST(NavigationAllowed, OnlyThePagesOwnOrigin) {
  // The user-info form followed by '@' is refused, because '@' does not end the origin.
  const std::pair<const char*, bool> cases[] = {
      {"https://tarnwick.localhost/", true},
      {"https://tarnwick.localhost/index.html?lang=pl#news", true},
      // A dropped file, blank and script pages, and addresses that only begin like ours.
      {"file:///C:/Users/player/Pictures/cat.png", false},
      {"about:blank", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"https://tarnwick.localhost@evil.example/", false},
      {"https://tarnwick.localhost.evil.example/", false},
      {"https://discord.gg/invite", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(navigationAllowed(url), allowed) << url;
}

TEST(WindowFit, OpensAtThePagesSizeShrunkToTheWorkAreaKeepingItsShape) {
  struct Case {
    const char* what;
    ScreenRect area;
    unsigned dpi;
    ScreenRect window;
    double zoom;
  };
  // 150 % case: the page is 1800 x 1200, scaled by 0.86 to 1548 x 1032 and centred at x (1920 -
  // 1548) / 2 = 186. The narrow portrait case scales by 0.9 to 1080 x 720 at y 580.
  const Case cases[] = {
      {"1920x1080 at 100 %: room to spare", {0, 0, 1920, 1040}, 96, {360, 120, 1560, 920}, 1.0},
      // The page at 150 % is 1800 x 1200: too tall for the ~1032-pixel work area.
      {"1920x1080 at 150 %", {0, 0, 1920, 1032}, 144, {186, 0, 1734, 1032}, 0.86},
      {"1366x768 at 100 %", {0, 0, 1366, 728}, 96, {137, 0, 1229, 728}, 0.91},
      {"1366x768 at 100 %, no task bar", {0, 0, 1366, 768}, 96, {107, 0, 1259, 768}, 0.96},
      {"a second monitor left of the first, task bar on top", {-1280, 40, 0, 1024}, 96, {-1240, 132, -40, 932}, 1.0},
      {"a narrow portrait monitor", {0, 0, 1080, 1880}, 96, {0, 580, 1080, 1300}, 0.9},
  };
  for (const auto& c : cases) {
    const ScreenRect w = openingWindow(1200, 800, c.dpi, c.area);
    EXPECT_EQ(w, c.window) << c.what << ": " << w.left << "," << w.top << " " << w.width() << "x" << w.height();
    EXPECT_NEAR(pageZoom(w.width(), w.height(), c.dpi, 1200, 800), c.zoom, 0.001) << c.what;
    // Both sides are scaled by one factor, so the 3 : 2 shape survives up to rounding.
    EXPECT_NEAR(static_cast<double>(w.width()) / w.height(), 1.5, 0.002) << c.what;
  }
}

TEST(WindowFit, AWindowMovedOrRescaledStaysWhereItWasPutAsFarAsTheAreaAllows) {
  // Width 1280 and height 984, with the left edge at 1920.
  const ScreenRect area{1920, 0, 3200, 984};  // a 1280x1024 monitor right of the first
  // Fits: left where the system put it.
  EXPECT_EQ(fitInto(1200, 800, 1950, 50, area), (ScreenRect{1950, 50, 3150, 850}));
  // Hanging over the right and bottom edges: pulled in, size kept.
  EXPECT_EQ(fitInto(1200, 800, 2500, 600, area), (ScreenRect{2000, 184, 3200, 984}));
  // Scaled to 150 % on arrival (1800 x 1200): shrunk to the area, shape kept.
  EXPECT_EQ(fitInto(1800, 1200, 1900, 0, area), (ScreenRect{1920, 0, 3200, 853}));
}

TEST(PageZoom, ShowsTheWholePageButNeverEnlargesIt) {
  EXPECT_DOUBLE_EQ(pageZoom(1200, 800, 96, 1200, 800), 1.0);
  EXPECT_DOUBLE_EQ(pageZoom(2560, 1400, 96, 1200, 800), 1.0);  // maximised: the page at the top left
  EXPECT_DOUBLE_EQ(pageZoom(600, 800, 96, 1200, 800), 0.5);    // the narrower side decides
  EXPECT_DOUBLE_EQ(pageZoom(1800, 1200, 144, 1200, 800), 1.0);
  // At 192 dpi the page needs 2400 x 1600 device pixels, twice the client, so the zoom is 0.5.
  EXPECT_DOUBLE_EQ(pageZoom(1200, 800, 192, 1200, 800), 0.5);
  EXPECT_DOUBLE_EQ(pageZoom(0, 0, 96, 1200, 800), 1.0);  // minimised: nothing to fit
}

TEST(CrashPolicy, WaitsOutHangsAndGivesUpOnlyOnASecondExitWithinAMinute) {
  using namespace std::chrono_literals;
  using R = Recovery;
  using F = ProcessFailure;
  // A default time point serves as the zero of each case; only differences between steps matter.
  const CrashPolicy::Clock::time_point t0{};
  struct Step {
    std::chrono::seconds at;
    F kind;
    R want;
  };
  const auto hang = [](std::chrono::seconds from, std::chrono::seconds to, std::chrono::seconds every) {
    std::vector<Step> steps;
    // Includes the end time: hang(0s, 20s, 4s) reports at 0, 4, 8, 12, 16 and 20 s.
    for (auto t = from; t <= to; t += every) steps.push_back({t, F::RendererUnresponsive, R::None});
    return steps;
  };
  const auto join = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In "a gap ends a hang", the report at 40 s comes 16 s after the one at 24 s and starts a new
  // hang. That hang reaches only 28 s by 68 s and so gets no reload.
  const std::pair<const char*, std::vector<Step>> cases[] = {
      {"renderer twice within a minute", {{0s, F::RendererExited, R::Reload}, {30s, F::RendererExited, R::GiveUp}}},
      {"renderer, then long after", {{0s, F::RendererExited, R::Reload}, {61s, F::RendererExited, R::Reload}}},
      {"renderer thrice a minute apart",
       {{0s, F::RendererExited, R::Reload}, {60s, F::RendererExited, R::Reload}, {120s, F::RendererExited, R::Reload}}},
      {"browser twice", {{0s, F::BrowserExited, R::Recreate}, {59s, F::BrowserExited, R::GiveUp}}},
      {"renderer then browser", {{0s, F::RendererExited, R::Reload}, {5s, F::BrowserExited, R::GiveUp}}},
      {"helpers never count", {{0s, F::Other, R::None}, {1s, F::Other, R::None}, {2s, F::BrowserExited, R::Recreate}}},
      // The stand-in runtime's busy machine: a report every 4 s for 20 s, then quiet.
      {"a 20 s hang is waited out", hang(0s, 20s, 4s)},
      {"hangs never give up", join(hang(0s, 28s, 4s), join(hang(60s, 88s, 4s), hang(120s, 148s, 4s)))},
      {"a 30 s hang is reloaded once",
       join(hang(0s, 28s, 4s), {{32s, F::RendererUnresponsive, R::Reload},
                                {36s, F::RendererUnresponsive, R::None},
                                {70s, F::RendererUnresponsive, R::None}})},
      // Reports 16 s apart: two short hangs, neither 30 s long.
      {"a gap ends a hang",
       join(hang(0s, 24s, 4s), join({{40s, F::RendererUnresponsive, R::None}}, hang(44s, 68s, 4s)))},
      {"a new hang after the reload's is waited for again",
       join(join(hang(0s, 28s, 4s), {{30s, F::RendererUnresponsive, R::Reload}}),
            join(hang(100s, 128s, 4s), {{130s, F::RendererUnresponsive, R::Reload}}))},
      {"an exit during a hang is recovered from",
       join(hang(0s, 12s, 4s), {{14s, F::RendererExited, R::Reload}, {20s, F::RendererUnresponsive, R::None}})},
      {"an exit after a hang's reload counts as the first",
       join(hang(0s, 28s, 4s), {{30s, F::RendererUnresponsive, R::Reload},
                                {31s, F::RendererExited, R::Reload},
                                {50s, F::RendererExited, R::GiveUp}})},
  };
  for (const auto& [what, steps] : cases) {
    // A new policy per case, so each case sees only its own history.
    CrashPolicy policy;
    for (const auto& s : steps) EXPECT_EQ(policy.onFailure(s.kind, t0 + s.at), s.want) << what << " at " << s.at.count();
  }
}

// A run that failed mid-session is told apart from one that could not start.
TEST(MidSessionError, IsToldApartFromAStartFailure) {
  EXPECT_TRUE(stoppedMidSession(midSessionError("WebKit: gone")));
  EXPECT_EQ(midSessionError("WebKit: gone").text, "WebKit: gone");
  EXPECT_FALSE(stoppedMidSession(Error("cannot open display")));
  // A plain error and a system error both lack the shell's category and value, so neither counts
  // as mid-session.
  EXPECT_FALSE(stoppedMidSession(systemError(2, "open x")));
}

}  // namespace
}  // namespace tarnwick::shell::detail
