#pragma once

// The parts of the desktop shell that are the same on every OS: serving the
// file set, the page-side runtime, the message format between page and host,
// the event queue and the call rules. The OS files only carry them across.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/shell.hpp"

namespace tarnwick::shell::detail {

// The page's origin: a fixed custom scheme, so local storage stays with the
// page from run to run whatever folder the launcher is started from.
inline constexpr const char* kScheme = "tarnwick";
inline constexpr std::string_view kHost = "app";
inline constexpr const char* kStartURL = "tarnwick://app/";

// The content type for a file name, by its extension.
std::string_view contentTypeFor(std::string_view path);

struct AssetReply {
  int status = 404;
  std::string_view contentType;
  std::span<const unsigned char> body;
};
// Answers a request for `path` (as it stands in the address, before decoding)
// at `host`: "/" and "/index.html" give the page, "/assets/NAME" that file,
// everything else 404.
AssetReply serveAsset(std::span<const AssetFile> files, std::string_view host, std::string_view path);

// The page's origin on Windows. WebView2 serves a scheme of its own only from
// runtime 101 on, and we accept 94, so the page lives at an https origin whose
// every request the shell answers itself from memory; ".localhost" never
// leaves the machine even if a request slipped past the shell.
inline constexpr std::string_view kWebOrigin = "https://tarnwick.localhost";

// Whether the full address `url` lies at `origin` ("https://host", no slash).
bool atOrigin(std::string_view url, std::string_view origin);
// Answers a request for the full address `url` at `origin` by the rules of
// serveAsset; 404 for any address elsewhere.
AssetReply serveAt(std::span<const AssetFile> files, std::string_view origin, std::string_view url);

// Whether the view may go to `url`: only to the page's own origin. Anything
// else (a dropped file, a link without OpenLink, a redirect) is cancelled.
bool navigationAllowed(std::string_view url);

// A rectangle in device pixels: right and bottom are one past the last pixel.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// A window of `width` × `height` device pixels whose top-left corner is
// wanted at (x, y), made to fit `area` (a monitor's work area): shrunk,
// keeping its shape, until it fits, then moved as little as needed to lie
// inside.
ScreenRect fitInto(int width, int height, int x, int y, const ScreenRect& area);

// The window a page of pageWidth × pageHeight CSS pixels opens with at `dpi`
// (96 is 100 %) on a monitor whose work area is `area`: the page's size in
// device pixels, fitted and centred.
ScreenRect openingWindow(int pageWidth, int pageHeight, unsigned dpi, const ScreenRect& area);

// The zoom at which the whole page shows in a client area of the given size
// at `dpi`: below 1 when the area is smaller than the page, never above 1 (a
// larger view shows the page at its own size, at the top left).
double pageZoom(int clientWidth, int clientHeight, unsigned dpi, int pageWidth, int pageHeight);

// What the shell does when a process of the web view fails.
enum class ProcessFailure {
  BrowserExited,         // the view is gone: make a new one
  RendererExited,        // the page is gone: load it again
  RendererUnresponsive,  // the page hangs (reported again every few seconds while it does)
  Other,                 // a helper process: the runtime restarts it itself
};
enum class Recovery { None, Reload, Recreate, GiveUp };

// A busy machine is not a crash. A hanging page is waited for while its
// reports keep coming (a loaded PC makes a page miss its beat for many
// seconds, and reloading it then only loses the player's place); after
// `hangWait` of one continuous hang it is reloaded, once for that hang, and a
// hang never ends the launcher. Only the page's or the browser's process
// exiting twice within `exitWindow` does: the first exit is recovered from,
// so a page that dies at once is not reloaded for ever. Reports further apart
// than `hangGap` belong to two hangs. Pure: the caller gives the time.
class CrashPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    Clock::duration hangWait = std::chrono::seconds(30);
    Clock::duration hangGap = std::chrono::seconds(15);
    Clock::duration exitWindow = std::chrono::seconds(60);
  };
  CrashPolicy() = default;
  explicit CrashPolicy(Limits limits) : limits_(limits) {}
  Recovery onFailure(ProcessFailure kind, Clock::time_point now);

 private:
  Limits limits_;
  std::optional<Clock::time_point> hangSince_;   // the first report of the hang under way
  std::optional<Clock::time_point> hangLast_;    // its latest report
  bool hangReloaded_ = false;
  std::optional<Clock::time_point> lastExit_;    // the last exit recovered from
};

// A JSON text that can stand in a script as an expression; text that is not
// valid UTF-8 is replaced rather than refused.
std::string scriptJson(const nlohmann::json& value);

// The page-side runtime, with one function under `App` per method name. Runs
// before any of the page's own scripts.
std::string runtimeScript(const std::vector<std::string>& methodNames);

// Settles the page's promise for call `id`: resolved with `value`, or
// rejected with the text `value` holds.
std::string settleScript(const nlohmann::json& id, bool ok, const nlohmann::json& value);

struct Event {
  std::string name;
  nlohmann::json value;
  bool operator==(const Event&) const = default;
};
// Delivers a batch of events, in order, to the page's subscribers.
std::string eventsScript(const std::vector<Event>& batch);

// Events waiting for the next delivery to the page. A coalesced event (a
// progress value) only says where something stands, so a newer one replaces an
// older one of the same name that has not gone out yet; but never across another event, so a
// progress value sent after a status never overtakes it, nor one sent before
// it lags behind it. Every other event is kept, in order. Any thread.
class EventOutbox {
 public:
  EventOutbox() = default;
  explicit EventOutbox(std::vector<std::string> coalesced) : coalesced_(std::move(coalesced)) {}
  // Sets the coalesced names; before the first push.
  void coalesce(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    coalesced_ = std::move(names);
  }

  // True when the caller must arrange a delivery: the first event since the
  // last take().
  bool push(std::string_view name, nlohmann::json value);
  std::vector<Event> take();
  bool empty();

 private:
  bool coalesces(std::string_view name) const;

  std::mutex mu_;
  std::vector<std::string> coalesced_;
  std::vector<Event> items_;
  // Where the run of progress events that may still be merged begins.
  std::size_t mergeFrom_ = 0;
  bool armed_ = false;
};

// The event that tells the page whether the window has the keyboard focus.
inline constexpr std::string_view kFocusEvent = "window:focus";

// A message from the page's runtime.
struct PageMessage {
  enum class Kind { Invalid, Ready, Call, Drag, Minimise, Quit };
  Kind kind = Kind::Invalid;
  nlohmann::json id;  // calls: echoed back as it came
  std::string method;
  nlohmann::json args;
};
PageMessage parsePageMessage(std::string_view text);

// The rejection for a name that no bound method has.
std::string unknownMethodText(std::string_view name);

// One run's bridge between the page and the host, the same in every shell:
// the bound methods and their call threads, which document the view shows and
// whether its runtime is ready, and the events on their way. The OS shell
// supplies its window through `Window`. Never freed while the process runs:
// call threads and the App context may reach it after the run has returned.
class PageBridge {
 public:
  struct Window {
    virtual ~Window() = default;
    // Window thread: runs `script` in the view's current document.
    virtual void evaluate(const std::string& script) = 0;
    // Any thread: runs `fn` on the window thread later, never in the caller.
    virtual void post(std::function<void()> fn) = 0;
    // Any thread: has flushEvents() run on the window thread about one
    // frame from now, so that progress values arriving meanwhile merge.
    virtual void scheduleFlush() = 0;
    // Window thread, on the page's requests.
    virtual void beginDrag() = 0;
    virtual void minimise() = 0;
    // Window thread: closes the window, which ends the run.
    virtual void close() = 0;
  };

  // Takes the bound methods and the coalesced events of `options`.
  PageBridge(Window& window, const Options& options);

  // The page-side runtime for these methods.
  std::string runtime() const;

  // Any thread.
  void emit(std::string_view event, nlohmann::json value);
  void requestQuit();

  // Window thread: the window gained or lost the keyboard focus. The page
  // hears each change, and each new document the state at its start, as the
  // event kFocusEvent. Until a shell says otherwise the window has no focus.
  void windowFocus(bool focused);

  // Window thread.
  void onMessage(std::string_view text);
  // The view shows a new document, which has no runtime until its first message.
  void newDocument();
  // Delivers the waiting events once the page's runtime is ready.
  void flushEvents();
  // The view is gone for good (the window closed): nothing more reaches it.
  void viewGone();
  // The run is over: later events, answers and quits are dropped.
  void end();

 private:
  void startCall(const nlohmann::json& id, const std::string& name, nlohmann::json args);

  Window& window_;
  std::map<std::string, BoundMethod, std::less<>> methods_;
  std::atomic<bool> open_{true};
  EventOutbox outbox_;
  // Window thread only.
  bool viewAlive_ = true;
  bool pageReady_ = false;
  unsigned document_ = 0;  // counts the documents the view has shown
  bool focused_ = false;
};

// The App context of a shell built on PageBridge: events through the bridge,
// addresses to the desktop's handler, quits posted to the window thread.
class BridgeContext final : public ShellContext {
 public:
  explicit BridgeContext(PageBridge& bridge) : bridge_(bridge) {}
  Context context() const override { return Context::background(); }
  void emit(std::string_view event, nlohmann::json value) override { bridge_.emit(event, std::move(value)); }
  void openURL(const std::string& url) override;
  void quit() override { bridge_.requestQuit(); }

 private:
  PageBridge& bridge_;
};

// Calls the start-up callback on a thread of its own; a failure inside it
// never takes the window down.
void startStartup(const std::function<void(ShellContext&)>& startup, ShellContext& context);

}  // namespace tarnwick::shell::detail
