// The desktop shell on Windows: a frameless Win32 window holding one WebView2.
//
// Threads: the window and every WebView2 call live on the thread that runs
// shell::run, a single-threaded COM apartment. Other threads reach it only by
// queueing work with a message posted to the window (never run in the
// caller's thread); a thread message would be lost while the system runs a
// modal loop of its own (moving or sizing the window).

#include "platform/windows/webview2_internal.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/fs.hpp"
#include "platform/profile_lock.hpp"
#include "platform/shell.hpp"
#include "platform/shell_internal.hpp"

namespace tarnwick::shell {

namespace {

using detail::PageBridge;
using webview2::Com;
using webview2::CoString;
using webview2::handler;

constexpr UINT kRunQueued = WM_APP + 1;
constexpr UINT_PTR kEventTimer = 1;
// Progress events are merged for this long: about one frame.
constexpr UINT kEventFrameMs = 16;
constexpr const wchar_t* kWindowClass = L"TarnwickLauncherWindow";

// The launcher's window while it exists, for requests from other threads.
std::atomic<HWND> g_window{nullptr};

// The top-level windows this process shows (the launcher's window, or before
// it a message box or the runtime's install window), topmost first.
BOOL CALLBACK collectOwn(HWND w, LPARAM lp) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w) && !::GetWindow(w, GW_OWNER)) {
    *reinterpret_cast<HWND*>(lp) = w;
    return FALSE;
  }
  return TRUE;
}

// The environment options: only the browser arguments differ from the
// defaults. The loader reads them during CreateCoreWebView2EnvironmentWithOptions.
class EnvironmentOptions final : public webview2::ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring args)
      : ComObject(IID_ICoreWebView2EnvironmentOptions), args_(std::move(args)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(args_, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return take(args_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return take(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(target_, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return take(target_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
    sso_ = v;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (s.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, s.c_str(), bytes);
    return S_OK;
  }
  static HRESULT take(std::wstring& s, LPCWSTR v) {
    s = v ? v : L"";
    return S_OK;
  }

  std::wstring args_;
  std::wstring language_;
  // The loader picks a runtime at least this new.
  std::wstring target_ = webview2::kMinimumRuntime;
  BOOL sso_ = FALSE;
};

// What a failed process means for the view, and its name in the log.
std::pair<detail::ProcessFailure, const char*> describe(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  using detail::ProcessFailure;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return {ProcessFailure::BrowserExited, "the browser process exited"};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return {ProcessFailure::RendererExited, "the page's process exited"};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return {ProcessFailure::RendererUnresponsive, "the page's process stopped responding"};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return {ProcessFailure::Other, "a frame's process exited"};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return {ProcessFailure::Other, "the GPU process exited"};
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return {ProcessFailure::Other, "a utility process exited"};
    default:
      return {ProcessFailure::Other, "a helper process exited"};
  }
}

const char* webErrorName(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT: return "certificate name incorrect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED: return "certificate expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS: return "client certificate has errors";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED: return "certificate revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return "certificate invalid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE: return "server unreachable";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return "connection aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return "connection reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "disconnected";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return "cannot connect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "host name not resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return "cancelled";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: return "redirect failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR: return "unexpected error";
    default: return "unknown";
  }
}

UINT dpiOf(HWND w) {
  // GetDpiForWindow arrived with Windows 10 1607; older systems scale by the system DPI.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi) {
    if (UINT dpi = getDpi(w)) return dpi;
  }
  HDC dc = ::GetDC(nullptr);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (dc) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

detail::ScreenRect screenRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

detail::ScreenRect workArea(HMONITOR monitor) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!::GetMonitorInfoW(monitor, &mi)) return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  return screenRect(mi.rcWork);
}

void moveWindow(HWND w, const detail::ScreenRect& r) {
  ::SetWindowPos(w, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// One run's state. Never freed: the App context and the threads of page calls
// may still reach it after the run has returned, until the process ends.
struct Shell final : PageBridge::Window {
  explicit Shell(const Options& options)
      : bridge(*this, options),
        assets(options.assets),
        log(options.log),
        finishWork(options.finishWork),
        pageWidth(options.width),
        pageHeight(options.height) {}

  PageBridge bridge;
  detail::BridgeContext context{bridge};
  std::span<const AssetFile> assets;
  std::function<void(std::string_view)> log;
  std::function<void()> finishWork;
  const int pageWidth;
  const int pageHeight;

  std::atomic<HWND> window{nullptr};  // null once the window is gone
  std::mutex queueMu;
  std::deque<std::function<void()>> queue;

  // Window thread only.
  webview2::Loader loader;
  std::wstring profileDir;
  std::wstring browserArgs;
  std::wstring runtime;
  std::uint8_t background[4] = {0, 0, 0, 0};
  bool frameless = true;
  Com<ICoreWebView2Environment> env;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  Status failure;  // why the web view could not be made or kept
  UINT dpi = USER_DEFAULT_SCREEN_DPI;  // of the window's monitor
  HMONITOR monitor = nullptr;          // the one the window was last fitted to
  double zoom = 0;                     // last given to the view; 0: none yet
  detail::CrashPolicy crashes;
  bool givingUp = false;
  // The address of each navigation under way, and whether the shell refused it.
  std::map<UINT64, std::pair<std::string, bool>> navigations;

  void note(std::string_view record) {
    if (log) log(record);
  }

  // Any thread. Work queued after the window has gone is dropped.
  void post(std::function<void()> fn) override {
    HWND w = window.load();
    if (!w) return;
    {
      std::lock_guard lock(queueMu);
      queue.push_back(std::move(fn));
    }
    ::PostMessageW(w, kRunQueued, 0, 0);
  }

  void runQueued() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queueMu);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }

  void evaluate(const std::string& script) override {
    if (view) view->ExecuteScript(win32::widen(script).c_str(), nullptr);
  }

  void scheduleFlush() override {
    post([this] {
      if (HWND w = window.load()) ::SetTimer(w, kEventTimer, kEventFrameMs, nullptr);
    });
  }

  void beginDrag() override {
    HWND w = window.load();
    if (!w) return;
    // Only while the press that the page saw is still held: a drag begun
    // after the release would leave the window following the pointer.
    const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(::GetAsyncKeyState(primary) & 0x8000)) return;
    POINT at{};
    ::GetCursorPos(&at);
    // The web view's own window holds the mouse; the move loop starts from
    // the message loop, not inside the web view's event.
    ::ReleaseCapture();
    ::PostMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  }

  void minimise() override {
    if (HWND w = window.load()) ::ShowWindow(w, SW_MINIMIZE);
  }

  void close() override {
    if (HWND w = window.load()) ::DestroyWindow(w);
  }

  // Window thread: the view fills the window's client area; hidden while the
  // window is minimised, so the page knows it is not seen.
  void fitView() {
    HWND w = window.load();
    if (!controller || !w) return;
    if (::IsIconic(w)) {
      controller->put_IsVisible(FALSE);
      return;
    }
    RECT r{};
    ::GetClientRect(w, &r);
    controller->put_Bounds(r);
    // The whole page in the window: shrunk when the window is smaller than
    // the page at this DPI (the runtime scales by the DPI itself).
    const double z = detail::pageZoom(r.right - r.left, r.bottom - r.top, dpi, pageWidth, pageHeight);
    if (z != zoom && SUCCEEDED(controller->put_ZoomFactor(z))) zoom = z;
    controller->put_IsVisible(TRUE);
  }

  // Window thread: opens the window at the page's size for its monitor's
  // DPI, fitted to the monitor's work area and centred on it.
  void placeAtOpening() {
    HWND w = window.load();
    dpi = dpiOf(w);
    monitor = ::MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
    moveWindow(w, detail::openingWindow(pageWidth, pageHeight, dpi, workArea(monitor)));
  }

  // WM_DPICHANGED: moved to a monitor of another scale (or the scale was
  // changed). The page's size at the new scale, fitted to that monitor's work
  // area, where the system suggests.
  void onDpiChanged(UINT newDpi, const RECT& suggested) {
    HWND w = window.load();
    dpi = newDpi ? newDpi : USER_DEFAULT_SCREEN_DPI;
    monitor = ::MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST);
    if (::IsZoomed(w)) {
      moveWindow(w, screenRect(suggested));
    } else {
      const int scale = static_cast<int>(dpi);
      moveWindow(w, detail::fitInto(::MulDiv(pageWidth, scale, USER_DEFAULT_SCREEN_DPI),
                                    ::MulDiv(pageHeight, scale, USER_DEFAULT_SCREEN_DPI), suggested.left,
                                    suggested.top, workArea(monitor)));
    }
    fitView();
  }

  // The end of a move: on another monitor of the same scale, the window is
  // made to fit that monitor's work area.
  void onMoved() {
    HWND w = window.load();
    HMONITOR now = ::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
    if (now == monitor || ::IsZoomed(w) || ::IsIconic(w)) return;
    monitor = now;
    RECT r{};
    ::GetWindowRect(w, &r);
    const detail::ScreenRect fitted = detail::fitInto(r.right - r.left, r.bottom - r.top, r.left, r.top, workArea(now));
    if (!(fitted == screenRect(r))) moveWindow(w, fitted);
  }

  HRESULT onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    CoString uri;
    if (FAILED(request->get_Uri(uri.put()))) return S_OK;
    const detail::AssetReply reply = detail::serveAt(assets, detail::kWebOrigin, uri.utf8());
    static constexpr std::string_view kNotFound = "404 page not found";
    const auto* bytes =
        reply.status == 200 ? reply.body.data() : reinterpret_cast<const unsigned char*>(kNotFound.data());
    const std::size_t size = reply.status == 200 ? reply.body.size() : kNotFound.size();
    Com<IStream> stream = Com<IStream>::adopt(::SHCreateMemStream(bytes, static_cast<UINT>(size)));
    if (!stream) return E_OUTOFMEMORY;
    const std::string type(reply.status == 200 ? reply.contentType : "text/plain; charset=utf-8");
    const std::wstring headers = win32::widen("Content-Type: " + type);
    Com<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = env->CreateWebResourceResponse(stream.get(), reply.status, reply.status == 200 ? L"OK" : L"Not Found",
                                                headers.c_str(), response.put());
    if (FAILED(hr)) return hr;
    return args->put_Response(response.get());
  }

  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The bridge answers our page only, never a page the view was led to.
    CoString source;
    if (FAILED(args->get_Source(source.put())) || !detail::atOrigin(source.utf8(), detail::kWebOrigin)) return S_OK;
    CoString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text) return S_OK;
    bridge.onMessage(text.utf8());
    return S_OK;
  }

  // An application's view, not a browser's: no developer tools, context
  // menu, zoom by the player, status bar, browser keys (reload, find, print;
  // the editing keys stay), password or form filling, swipe navigation; and
  // no reputation look-ups of our own local page. Settings newer than the
  // oldest supported runtime are set where the runtime has them.
  void applySettings() {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      s4->put_IsPasswordAutosaveEnabled(FALSE);
      s4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (auto s5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) s5->put_IsPinchZoomEnabled(FALSE);
    if (auto s6 = settings.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      s6->put_IsSwipeNavigationEnabled(FALSE);
    }
    if (auto s8 = settings.as<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8)) {
      s8->put_IsReputationCheckingRequired(FALSE);
    }
  }

  // The view stays on the page: a dropped file, a stray link or a redirect
  // elsewhere is cancelled (external addresses open through OpenLink).
  HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    if (FAILED(args->get_Uri(uri.put()))) return S_OK;
    const std::string address = uri.utf8();
    const bool allowed = detail::navigationAllowed(address);
    if (!allowed) {
      args->put_Cancel(TRUE);
      note(fmt::format("Navigation refused: {}", address));
    }
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id))) navigations[id] = {address, !allowed};
    return S_OK;
  }

  HRESULT onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    auto it = navigations.find(id);
    std::string address = "the page";
    bool refused = false;
    if (it != navigations.end()) {
      std::tie(address, refused) = it->second;
      navigations.erase(it);
    }
    BOOL ok = FALSE;
    args->get_IsSuccess(&ok);
    if (ok) {
      note(fmt::format("Navigation to {} completed", address));
    } else if (!refused) {
      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      args->get_WebErrorStatus(&status);
      note(fmt::format("Navigation to {} failed: web error status {} ({})", address, static_cast<int>(status),
                       webErrorName(status)));
    }
    return S_OK;
  }

  // No second window: the page opens addresses through OpenLink.
  HRESULT onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    CoString uri;
    args->get_Uri(uri.put());
    note(fmt::format("New window refused: {}", uri.utf8()));
    return S_OK;
  }

  HRESULT onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    const auto [which, what] = describe(kind);
    // The recovery runs after this event, not inside it: the view may go.
    switch (crashes.onFailure(which, std::chrono::steady_clock::now())) {
      case detail::Recovery::None:
        note(fmt::format("WebView2: {}", what));
        break;
      case detail::Recovery::Reload:
        note(fmt::format("WebView2: {}; reloading the page", what));
        post([this] {
          if (view) view->Reload();
        });
        break;
      case detail::Recovery::Recreate:
        note(fmt::format("WebView2: {}; making a new web view", what));
        post([this] { recreateWebView(); });
        break;
      case detail::Recovery::GiveUp:
        note(fmt::format("WebView2: {}, again soon after the last recovery; closing once the update has paused", what));
        failure = fail(midSessionError(fmt::format("WebView2: {}, again soon after the last recovery", what)));
        giveUp();
        break;
    }
    return S_OK;
  }

  // Window thread: the window closes, but never under a running update: it
  // pauses first (keeping what it fetched), on a thread of its own so the
  // window keeps answering meanwhile.
  void giveUp() {
    if (std::exchange(givingUp, true)) return;
    std::thread([this] {
      if (finishWork) finishWork();
      post([this] { close(); });
    }).detach();
  }

  // Window thread: the browser process is gone, and the view with it.
  void recreateWebView() {
    if (!window.load()) return;
    bridge.newDocument();
    if (controller) controller->Close();
    view = {};
    controller = {};
    env = {};
    navigations.clear();
    createWebView();
  }

  // Window thread, once the controller exists.
  HRESULT setUpView(HRESULT result, ICoreWebView2Controller* created) {
    HWND w = window.load();
    if (FAILED(result) || !created) {
      failure = fail(webview2::comError(FAILED(result) ? result : E_FAIL, "WebView2 controller"));
      if (w) ::DestroyWindow(w);
      return S_OK;
    }
    if (!w) {  // the window went while the view was being made
      created->Close();
      return S_OK;
    }
    controller = Com<ICoreWebView2Controller>::share(created);
    controller->get_CoreWebView2(view.put());
    if (!view) {
      failure = fail("WebView2: no web view in the controller");
      ::DestroyWindow(w);
      return S_OK;
    }
    if (auto c2 = controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      c2->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{.A = background[3], .R = background[0], .G = background[1], .B = background[2]});
    }
    zoom = 0;
    fitView();
    applySettings();

    EventRegistrationToken token{};
    view->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return onNavigationStarting(a); })
            .get(),
        &token);
    view->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) { return onNavigationCompleted(a); })
            .get(),
        &token);
    view->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return onNewWindow(a); })
            .get(),
        &token);
    view->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return onProcessFailed(a); })
            .get(),
        &token);
    view->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return onWebMessage(a); })
            .get(),
        &token);
    // From here on the view shows a new document, which has no runtime until
    // its first message arrives.
    view->add_ContentLoading(
        handler<ICoreWebView2ContentLoadingEventHandler>(IID_ICoreWebView2ContentLoadingEventHandler,
                                                         [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                                           bridge.newDocument();
                                                           return S_OK;
                                                         })
            .get(),
        &token);
    const std::wstring filter = win32::widen(std::string(detail::kWebOrigin) + "/*");
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return onResourceRequested(a); })
            .get(),
        &token);
    // The runtime must be in place before the first document is created, so
    // the page is loaded only once the script has been added.
    view->AddScriptToExecuteOnDocumentCreated(
        runtime.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             [this](HRESULT, LPCWSTR) {
                               if (view) view->Navigate(win32::widen(std::string(detail::kWebOrigin) + "/").c_str());
                               return S_OK;
                             })
                             .get());
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
  }

  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* created) {
    HWND w = window.load();
    if (FAILED(result) || !created) {
      failure = fail(webview2::comError(FAILED(result) ? result : E_FAIL, "WebView2 environment"));
      if (w) ::DestroyWindow(w);
      return S_OK;
    }
    env = Com<ICoreWebView2Environment>::share(created);
    CoString version;
    if (SUCCEEDED(env->get_BrowserVersionString(version.put())) && version) {
      note(fmt::format("WebView2 runtime version: {}", version.utf8()));
    }
    if (!w) return S_OK;
    const HRESULT hr = env->CreateCoreWebView2Controller(
        w, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               [this](HRESULT r, ICoreWebView2Controller* c) { return setUpView(r, c); })
               .get());
    if (FAILED(hr)) {
      failure = fail(webview2::comError(hr, "WebView2 controller"));
      ::DestroyWindow(w);
    }
    return S_OK;
  }

  void createWebView() {
    note(fmt::format("WebView2 user data folder: {}", win32::narrow(profileDir)));
    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(browserArgs));
    const HRESULT hr =
        loader.createEnvironment(nullptr, profileDir.c_str(), options.get(),
                                 handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     [this](HRESULT r, ICoreWebView2Environment* e) { return onEnvironment(r, e); })
                                     .get());
    if (FAILED(hr)) {
      failure = fail(webview2::comError(hr, "WebView2 environment"));
      close();
    }
  }
};

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<Shell*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_NCCALCSIZE:
      if (wp == TRUE && s && s->frameless) {
        // No title bar and no border: the client area is the whole window.
        // A maximised window reaches past the screen by its sizing border,
        // which would otherwise cut off the page's edges.
        if (::IsZoomed(w)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          MONITORINFO mi{};
          mi.cbSize = sizeof mi;
          if (::GetMonitorInfoW(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi)) params->rgrc[0] = mi.rcWork;
        }
        return 0;
      }
      break;
    case WM_SIZE:
      if (s) s->fitView();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Lets the view place its own pop-ups (selects, tooltips) at the new place.
      if (s && s->controller) s->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED:
      if (s) s->onDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_ACTIVATE:
      // The window's own activation, whatever the view's document thinks of its focus.
      if (s) s->bridge.windowFocus(LOWORD(wp) != WA_INACTIVE);
      break;
    case WM_EXITSIZEMOVE:
      if (s) s->onMoved();
      break;
    case WM_SETFOCUS:
      if (s && s->controller) s->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case WM_TIMER:
      if (wp == kEventTimer) {
        ::KillTimer(w, kEventTimer);
        if (s) s->bridge.flushEvents();
        return 0;
      }
      break;
    case kRunQueued:
      if (s) s->runQueued();
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      g_window.store(nullptr);
      if (s) {
        s->window.store(nullptr);
        s->bridge.viewGone();
        if (s->controller) s->controller->Close();
        s->view = {};
        s->controller = {};
      }
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

std::string absolute(const std::string& p) {
  wchar_t full[32768];
  const std::wstring wide = win32::widen(p);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  return n > 0 && n < std::size(full) ? win32::narrow(std::wstring_view(full, n)) : p;
}

}  // namespace

Status run(const Options& options) {
  // WebView2 lives in a single-threaded apartment; the installer's start
  // (ShellExecuteEx) wants COM as well.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail(webview2::comError(com, "COM"));

  auto loader = webview2::loadLoader();
  if (!loader) return fail(loader.error());
  if (auto ready = webview2::ensureRuntime(*loader); !ready) return ready;

  auto* s = new Shell(options);
  s->loader = *loader;
  std::copy(std::begin(options.background), std::end(options.background), s->background);
  s->frameless = options.frameless;
  // The GPU stays on (options.disableGpu is for Linux): WebView2 keeps its
  // own blocklist of drivers. The argument turns off SmartScreen's look-ups on
  // runtimes older than the IsReputationCheckingRequired setting.
  s->browserArgs = L"--disable-features=msSmartScreenProtection";

  // The profile: the product's, beside the log in the local (never roaming)
  // data folder. The runtime holds EBWebView\lockfile inside it while it runs.
  s->profileDir = win32::widen(absolute(profile::profileDir()));

  s->runtime = win32::widen(s->bridge.runtime());

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  // The executable's first icon, when it carries one.
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(win32::lastError("register window class"));
  }

  // A popup with a sizing frame: no caption or border is drawn (see
  // WM_NCCALCSIZE), yet the system still snaps, maximises and minimises it.
  DWORD style = WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN;
  if (options.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  if (!options.frameless) style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const std::wstring title = win32::widen(options.title);
  HWND w = ::CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, options.width,
                             options.height, nullptr, nullptr, instance, s);
  if (!w) return fail(win32::lastError("create window"));
  s->window.store(w);
  g_window.store(w);
  s->placeAtOpening();
  ::ShowWindow(w, SW_SHOW);
  ::UpdateWindow(w);

  s->createWebView();

  detail::startStartup(options.startup, s->context);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }

  s->bridge.end();
  s->env = {};
  if (!s->failure) return s->failure;
  return {};
}

void present() {
  HWND w = nullptr;
  ::EnumWindows(collectOwn, reinterpret_cast<LPARAM>(&w));
  if (!w) return;
  // A dialog the window owns (a message box over it) is what the player must see.
  HWND target = ::GetLastActivePopup(w);
  if (!target) target = w;
  if (::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
  ::SetForegroundWindow(target);
  ::BringWindowToTop(target);
}

void requestClose() {
  if (HWND w = g_window.load()) ::PostMessageW(w, WM_CLOSE, 0, 0);
}

void restrictLibrarySearch() {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
}

void showFatalError(std::string_view title, std::string_view text) {
  ::MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace tarnwick::shell
