/*
 * Holds the shell's logic that reaches the window only through the PageBridge::Window interface,
 * or not at all. Page messages arrive as JSON text at PageBridge::onMessage and are parsed into a
 * kind. Each kind either acts on the Window directly or starts a bound method on a detached
 * thread, whose answer is posted back to the window thread as a settle script. Host events go
 * through an EventOutbox: it merges coalesced progress values and asks the window for one flush
 * per batch, and flushEvents hands that batch to the page once its runtime has said it is ready.
 * Alongside sit the asset server for the page's origin, the window sizing and zoom arithmetic, and
 * CrashPolicy, which turns web-view process failures into a recovery step.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "platform/shell_internal.hpp"
#include "platform/strings.hpp"

namespace tarnwick::shell {

// Stops at the first mismatch and numbers arguments from 1: for params {Number, String} and args
// [1, 2] the text is "Add: argument 2 must be a string, got number".
Status checkArguments(const BoundMethod& m, const nlohmann::json& args) {
  if (!args.is_array()) return failf("{}: arguments must be an array", m.name);
  // The count is checked before the loop, so every position the loop reads exists in both args and
  // m.params.
  if (args.size() != m.params.size())
    return failf("{}: expected {} argument(s), got {}", m.name, m.params.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    bool ok = false;
    const char* want = "";
    switch (m.params[i]) {
      case ParamType::String: ok = a.is_string(); want = "string"; break;
      // is_number accepts integers and floating values alike; a JSON boolean or null is not a
      // number here.
      case ParamType::Number: ok = a.is_number(); want = "number"; break;
      case ParamType::Bool: ok = a.is_boolean(); want = "boolean"; break;
    }
    if (!ok) return failf("{}: argument {} must be a {}, got {}", m.name, i + 1, want, a.type_name());
  }
  return {};
}

// An argument failure returns before invoke runs. An empty invoke throws std::bad_function_call,
// which the std::exception handler turns into its what() text.
Result<nlohmann::json> invokeBound(const BoundMethod& method, const nlohmann::json& args) {
  if (auto ok = checkArguments(method, args); !ok) return fail(ok.error());
  try {
    return method.invoke(args);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    // Anything thrown that is not a std::exception has no text of its own, so the method name
    // stands in: a method "O" that throws 42 gives "O: unexpected failure".
    return failf("{}: unexpected failure", method.name);
  }
}

namespace {
// Marks the errors of a web view lost while the page ran.
class ShellCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarnwick.shell"; }
  std::string message(int) const override { return "the web view stopped mid-session"; }
};
// A function-local static gives the process one category object, and error codes compare
// categories by identity.
const ShellCategory& shellCategory() {
  static const ShellCategory category;
  return category;
}
}  // namespace

// Equality needs both the value 1 and this category, so a system error whose value happens to be 1
// does not count as mid-session.
bool stoppedMidSession(const Error& e) { return e.code == std::error_code(1, shellCategory()); }
Error midSessionError(std::string text) { return Error(std::move(text), std::error_code(1, shellCategory())); }

}  // namespace tarnwick::shell

namespace tarnwick::shell::detail {

namespace {
using nlohmann::json;

// Takes either case and gives -1 for any other character: 'B' gives 11, 'g' gives -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false for a broken escape.
bool decodePath(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // An escape needs two characters after the '%': "ab%4" fails, while "%41" passes because i + 2
    // = 2 is below the size 3.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // hi * 16 + lo rebuilds the byte: "%20" gives 32, a space. "%2e%2e" gives "..", which then
    // matches no table entry.
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two hex digits; the loop's own ++i moves past them to the next character.
    i += 2;
  }
  return true;
}

// Compares whole paths exactly and case-sensitively, with no normalising, so
// "assets/../index.html" only matches an entry spelled that way.
const AssetFile* findAsset(std::span<const AssetFile> files, std::string_view p) {
  for (const auto& f : files)
    if (f.path == p) return &f;
  return nullptr;
}
}  // namespace

std::string_view contentTypeFor(std::string_view p) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
  }};
  const std::size_t slash = p.rfind('/');
  const std::size_t dot = p.rfind('.');
  // A dot that comes before the last slash belongs to a folder name, so "assets.d/noext" counts as
  // having no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is lower-cased, so "X.PNG" looks up ".png".
  const std::string ext = text::toLowerAscii(p.substr(dot));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

AssetReply serveAsset(std::span<const AssetFile> files, std::string_view host, std::string_view rawPath) {
  // A default-built reply is the not-found answer; the tests read its status as 404.
  if (host != kHost) return {};
  // The path alone is asked for; a query or fragment that slipped through is no part of the name.
  rawPath = rawPath.substr(0, std::min(rawPath.find('?'), rawPath.find('#')));
  std::string p;
  // Decoding comes after the cut, so an encoded "%3F" stays part of the name instead of starting a
  // query.
  if (!decodePath(rawPath, p)) return {};
  std::string_view key;
  // An empty path comes from an address that ends right at the origin, and it is served as the
  // index.
  if (p == "/" || p == "/index.html" || p.empty()) {
    key = "index.html";
  } else if (p.starts_with("/assets/") && p.size() > 8) {
    key = std::string_view(p).substr(1);
  } else {
    return {};
  }
  const AssetFile* f = findAsset(files, key);
  if (!f) return {};
  // The content type comes from the table entry's path rather than from the request.
  return AssetReply{200, contentTypeFor(f->path), f->data};
}

bool atOrigin(std::string_view url, std::string_view origin) {
  // The origin must begin the address, compared ignoring ASCII case, so scheme and host may differ
  // in case.
  if (url.size() < origin.size() || !text::equalsIgnoreCaseAscii(url.substr(0, origin.size()), origin)) return false;
  // "https://host.evil" and "https://host:8080" are other origins.
  const std::string_view rest = url.substr(origin.size());
  // The next character must end the origin: an '@', '.', ':' or letter there, as in a user-info or
  // longer host name, is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

AssetReply serveAt(std::span<const AssetFile> files, std::string_view origin, std::string_view url) {
  if (!atOrigin(url, origin)) return {};
  // Passes kHost so that serveAsset's host test passes. The rest after the origin may be empty,
  // which serveAsset serves as the index.
  return serveAsset(files, kHost, url.substr(origin.size()));
}

bool navigationAllowed(std::string_view url) { return atOrigin(url, kWebOrigin); }

ScreenRect fitInto(int width, int height, int x, int y, const ScreenRect& area) {
  // Sizes below 1 become 1, so the scale below never divides by zero.
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width > area.width() || height > area.height()) {
    // The larger shrink of the two keeps the shape; rounded down, so it fits.
    const double scale = std::min(static_cast<double>(area.width()) / width, static_cast<double>(area.height()) / height);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
  }
  // The upper bound is raised to at least the left edge because std::clamp needs hi not below lo.
  // Example: x 2500 with width 1200 and area.right 3200 clamps to 2000.
  x = std::clamp(x, area.left, std::max(area.left, area.right - width));
  y = std::clamp(y, area.top, std::max(area.top, area.bottom - height));
  return ScreenRect{x, y, x + width, y + height};
}

namespace {
constexpr double kDefaultDpi = 96.0;
int devicePixels(int cssPixels, unsigned dpi) {
  // A dpi of 0 counts as 96, and the result is rounded to the nearest pixel: 1200 CSS pixels at
  // 144 dpi give 1800.
  return static_cast<int>(std::lround(cssPixels * (dpi ? dpi : kDefaultDpi) / kDefaultDpi));
}
}  // namespace

ScreenRect openingWindow(int pageWidth, int pageHeight, unsigned dpi, const ScreenRect& area) {
  // fitInto is used only for its size here; the position it gives is replaced by the centred one
  // below.
  ScreenRect r = fitInto(devicePixels(pageWidth, dpi), devicePixels(pageHeight, dpi), area.left, area.top, area);
  // Centres in the area: 1200 x 800 in a 1920 x 1040 area starts at x 360 and y 120.
  const int x = area.left + (area.width() - r.width()) / 2;
  const int y = area.top + (area.height() - r.height()) / 2;
  return ScreenRect{x, y, x + r.width(), y + r.height()};
}

double pageZoom(int clientWidth, int clientHeight, unsigned dpi, int pageWidth, int pageHeight) {
  const int w = devicePixels(pageWidth, dpi), h = devicePixels(pageHeight, dpi);
  // A zero client size, as when minimised, gives 1.0 rather than a zoom of 0.
  if (clientWidth <= 0 || clientHeight <= 0 || w <= 0 || h <= 0) return 1.0;
  // Capped at 1.0, so a larger client shows the page at its own size. Example: a 1548 x 1032
  // client for a 1800 x 1200 page gives 0.86.
  return std::min({1.0, static_cast<double>(clientWidth) / w, static_cast<double>(clientHeight) / h});
}

// Hang reports are grouped into one hang until a gap longer than hangGap. Only one Reload is given
// per hang, after it has lasted hangWait. Any exit clears the hang. A second exit within
// exitWindow of the previous one gives up, whatever the kinds of the two exits.
Recovery CrashPolicy::onFailure(ProcessFailure kind, Clock::time_point now) {
  switch (kind) {
    case ProcessFailure::Other:
      return Recovery::None;
    case ProcessFailure::RendererUnresponsive: {
      // The first report ever, or one after a long gap, starts a new hang. hangSince_ is therefore
      // always set whenever hangLast_ is, which the dereference below relies on.
      if (!hangLast_ || now - *hangLast_ > limits_.hangGap) {
        hangSince_ = now;
        hangReloaded_ = false;
      }
      hangLast_ = now;
      // With reports every 4 s and a hangWait of 30 s, reports up to 28 s give None, the one at 32
      // s gives Reload, and later reports of that hang give None.
      if (hangReloaded_ || now - *hangSince_ < limits_.hangWait) return Recovery::None;
      hangReloaded_ = true;
      return Recovery::Reload;
    }
    case ProcessFailure::RendererExited:
    case ProcessFailure::BrowserExited:
      break;
  }
  // The process is gone, and any hang with it.
  hangSince_.reset();
  hangLast_.reset();
  hangReloaded_ = false;
  // An exit that gives up does not move lastExit_.
  if (lastExit_ && now - *lastExit_ < limits_.exitWindow) return Recovery::GiveUp;
  lastExit_ = now;
  // A lost browser process needs a new view, while a lost renderer only needs the page loaded
  // again.
  return kind == ProcessFailure::BrowserExited ? Recovery::Recreate : Recovery::Reload;
}

std::string scriptJson(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string settleScript(const json& id, bool ok, const json& value) {
  // The && guard makes the script do nothing on a page whose runtime has not defined
  // window.__tarnwickHost.
  return fmt::format("window.__tarnwickHost&&window.__tarnwickHost.settle({},{},{});", scriptJson(id),
                     ok ? "true" : "false", scriptJson(value));
}

std::string eventsScript(const std::vector<Event>& batch) {
  json list = json::array();
  // Each event becomes a [name, value] pair, and batch order is kept.
  for (const auto& e : batch) list.push_back(json::array({e.name, e.value}));
  return fmt::format("window.__tarnwickHost&&window.__tarnwickHost.events({});", scriptJson(list));
}

bool EventOutbox::coalesces(std::string_view name) const {
  return std::find(coalesced_.begin(), coalesced_.end(), name) != coalesced_.end();
}

// mergeFrom_ is the index just past the last non-coalesced event, so a progress value is merged
// only with one queued after that event and never moves across a status. Returns true only for the
// first push since the last take; the caller uses it to schedule one flush per batch.
bool EventOutbox::push(std::string_view name, json value) {
  std::lock_guard lock(mu_);
  if (coalesces(name)) {
    // At most one pending value per progress name between two other events.
    for (std::size_t i = mergeFrom_; i < items_.size(); ++i) {
      if (items_[i].name == name) {
        items_[i].value = std::move(value);
        return false;
      }
    }
    items_.push_back(Event{std::string(name), std::move(value)});
  } else {
    items_.push_back(Event{std::string(name), std::move(value)});
    mergeFrom_ = items_.size();
  }
  // std::exchange gives the old armed_, so only the push that arms the outbox returns true.
  return !std::exchange(armed_, true);
}

std::vector<Event> EventOutbox::take() {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  // Swapping under the lock hands over the whole queue at once. Resetting armed_ makes the next
  // push ask for a flush again.
  out.swap(items_);
  mergeFrom_ = 0;
  armed_ = false;
  return out;
}

bool EventOutbox::empty() {
  std::lock_guard lock(mu_);
  return items_.empty();
}

PageMessage parsePageMessage(std::string_view textIn) {
  PageMessage m;
  // Without exceptions, bad text parses to a discarded value, which fails the object test and
  // gives the default, invalid message.
  json j = json::parse(textIn, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return m;
  auto type = j.find("type");
  if (type == j.end() || !type->is_string()) return m;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "ready") {
    m.kind = PageMessage::Kind::Ready;
  } else if (t == "drag") {
    m.kind = PageMessage::Kind::Drag;
  } else if (t == "minimise") {
    m.kind = PageMessage::Kind::Minimise;
  } else if (t == "quit") {
    m.kind = PageMessage::Kind::Quit;
  } else if (t == "call") {
    auto id = j.find("id");
    auto method = j.find("method");
    // The id must be a number. It is kept as JSON so it goes back to the page unchanged in the
    // settle script.
    if (id == j.end() || !id->is_number() || method == j.end() || !method->is_string()) return m;
    m.kind = PageMessage::Kind::Call;
    m.id = *id;
    m.method = method->get<std::string>();
    auto args = j.find("args");
    // Missing args become an empty array. Args present but not an array are passed on, and
    // checkArguments rejects them later.
    m.args = args == j.end() ? json::array() : *args;
  }
  return m;
}

std::string unknownMethodText(std::string_view name) { return fmt::format("unknown method {}", name); }

PageBridge::PageBridge(Window& window, const Options& options)
    : window_(window), outbox_(options.coalescedEvents) {
  // Copies each binding into the bridge. Call threads later run the copy through a pointer into
  // methods_.
  for (const auto& m : options.bindings) methods_.emplace(m.name, m);
}

std::string PageBridge::runtime() const {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  return runtimeScript(names);
}

// open_ is atomic because emit runs on any thread. Only the push that arms the outbox schedules a
// flush, so a burst of events costs one flush.
void PageBridge::emit(std::string_view event, json value) {
  if (!open_.load()) return;
  if (outbox_.push(event, std::move(value))) window_.scheduleFlush();
}

void PageBridge::requestQuit() {
  if (!open_.load()) return;
  // open_ is checked again inside because end() can run between the post and the window thread
  // running it.
  window_.post([this] {
    if (open_.load()) window_.close();
  });
}

void PageBridge::flushEvents() {
  // With the run over or the view gone, pending events are thrown away. Before the page says
  // ready, they stay queued for its Ready message.
  if (!open_.load() || !viewAlive_) {
    (void)outbox_.take();
    return;
  }
  if (!pageReady_) return;
  auto batch = outbox_.take();
  if (!batch.empty()) window_.evaluate(eventsScript(batch));
}

void PageBridge::newDocument() {
  pageReady_ = false;
  // Bumping document_ makes the answers of calls still running for the old document be dropped.
  ++document_;
}

void PageBridge::viewGone() {
  viewAlive_ = false;
  pageReady_ = false;
}

void PageBridge::end() {
  // Clearing open_ first stops later emits and posts before the queue is emptied.
  open_.store(false);
  (void)outbox_.take();
}

void PageBridge::windowFocus(bool focused) {
  // Only a change counts. Before ready, only focused_ is recorded, and Ready sends the latest
  // state.
  if (focused == focused_) return;
  focused_ = focused;
  // A document whose runtime is not ready yet hears the state once it is.
  if (pageReady_) emit(kFocusEvent, focused);
}

void PageBridge::startCall(const json& id, const std::string& name, json args) {
  auto it = methods_.find(name);
  if (it == methods_.end()) {
    // An unknown method is answered at once on this thread; no call thread is started.
    window_.evaluate(settleScript(id, false, unknownMethodText(name)));
    return;
  }
  const BoundMethod* method = &it->second;
  try {
    // The thread gets copies of id and the document number at the time of the call, and the args
    // are moved in. The pointer refers to the bridge's own copy in methods_.
    std::thread([this, method, id, args = std::move(args), forDocument = document_] {
      std::string script;
      try {
        auto r = invokeBound(*method, args);
        script = r ? settleScript(id, true, *r) : settleScript(id, false, r.error().text);
      } catch (const std::exception& e) {
        script = settleScript(id, false, std::string(e.what()));
      }
      if (!open_.load()) return;
      // Dropped when the document it was meant for is gone: a new document
      // numbers its calls afresh and must not get an old answer.
      window_.post([this, script = std::move(script), forDocument] {
        if (open_.load() && viewAlive_ && forDocument == document_) window_.evaluate(script);
      });
    }).detach();
  } catch (const std::exception& e) {
    window_.evaluate(settleScript(id, false, std::string(e.what())));
  }
}

void PageBridge::onMessage(std::string_view textIn) {
  PageMessage m = parsePageMessage(textIn);
  switch (m.kind) {
    case PageMessage::Kind::Ready:
      // pageReady_ is set before the emit so that flushEvents delivers. The focus event joins the
      // queue after what waited, and goes out in the same batch.
      pageReady_ = true;
      // A new document knows nothing of the focus yet.
      emit(kFocusEvent, focused_);
      flushEvents();
      break;
    case PageMessage::Kind::Call:
      startCall(m.id, m.method, std::move(m.args));
      break;
    case PageMessage::Kind::Drag:
      window_.beginDrag();
      break;
    case PageMessage::Kind::Minimise:
      window_.minimise();
      break;
    case PageMessage::Kind::Quit:
      // Not from inside the web view's own event: the view goes with the window.
      window_.post([this] { window_.close(); });
      break;
    case PageMessage::Kind::Invalid:
      break;
  }
}

// The result of opening is dropped; the page gets no answer from this.
void BridgeContext::openURL(const std::string& url) { (void)desktop::openURL(url); }

void startStartup(const std::function<void(ShellContext&)>& startup, ShellContext& context) {
  if (!startup) return;
  // The context is captured by reference, so it must outlive the thread; the header gives it the
  // process's lifetime.
  std::thread([startup, &context] {
    try {
      startup(context);
    } catch (...) {
      // A failing start-up must not take the window down with it.
    }
  }).detach();
}

}  // namespace tarnwick::shell::detail
