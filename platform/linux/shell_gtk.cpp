// The desktop shell on Linux: a GTK 3 window holding one WebKitGTK web view.
//
// Threads: every GTK and WebKit call happens on the thread that runs shell::run
// (the main thread). Other threads reach it only by queueing work on the
// default main context (g_idle_add / g_timeout_add, which never run the work
// in the caller's thread).

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/profile_lock.hpp"
#include "platform/shell.hpp"
#include "platform/shell_internal.hpp"

namespace tarnwick::shell {

namespace {

using detail::PageBridge;
using nlohmann::json;

// Progress events are merged for this long: about one frame.
constexpr guint kEventFrameMs = 16;

void queueOnMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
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

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  struct Press {
    bool down = false;
    guint button = 0;
    gdouble xRoot = 0, yRoot = 0;
    guint32 time = 0;
  } press;
  // Other windows cover all of ours, so the view is hidden (see onVisibility).
  bool covered = false;
  bool viewHadFocus = false;
  GdkMonitor* monitor = nullptr;  // the one the window was last fitted to
  unsigned dpi = 96;              // the scale it was fitted at (96 is 100 %)
  double zoom = 0;                // last given to the view; 0: none yet
  detail::CrashPolicy crashes;
  Status failure;
  bool givingUp = false;

  void note(std::string_view record) {
    if (log) log(record);
  }

  // The window closes, but never under a running update: it pauses first
  // (keeping what it fetched), on a thread of its own so the window keeps
  // drawing meanwhile.
  void giveUp() {
    if (std::exchange(givingUp, true)) return;
    std::thread([this] {
      if (finishWork) finishWork();
      queueOnMain([this] { close(); });
    }).detach();
  }

  void evaluate(const std::string& script) override {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void post(std::function<void()> fn) override { queueOnMain(std::move(fn)); }

  void scheduleFlush() override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, kEventFrameMs,
                       [](gpointer p) -> gboolean {
                         static_cast<Shell*>(p)->bridge.flushEvents();
                         return G_SOURCE_REMOVE;
                       },
                       this, nullptr);
  }

  void beginDrag() override {
    // Only while the press that the page saw is still held: a drag begun
    // after the release would leave the window following the pointer.
    if (window && press.down && press.button == GDK_BUTTON_PRIMARY) {
      press.down = false;
      gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press.button), static_cast<gint>(press.xRoot),
                                 static_cast<gint>(press.yRoot), press.time);
    }
  }

  void minimise() override {
    if (window) gtk_window_iconify(GTK_WINDOW(window));
  }

  void close() override {
    if (window) gtk_widget_destroy(window);
  }
};

// The launcher's one shell, for requests from other threads (main thread only).
Shell* g_shell = nullptr;

// The scale beyond GDK's own whole-number one, as a DPI (96 is 100 %): the
// resolution GTK sets its own text at, from the desktop's font DPI (Xft.dpi,
// which is how X desktops set 125 % or 150 %) times GDK_DPI_SCALE.
unsigned scaleDpi(GtkWidget* w) {
  gtk_widget_get_settings(w);  // the settings set the screen's resolution
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(w));
  if (!(dpi > 0)) return 96;
  return static_cast<unsigned>(std::lround(dpi));
}

GdkMonitor* monitorOf(GtkWidget* window) {
  GdkDisplay* d = gtk_widget_get_display(window);
  if (GdkWindow* gw = gtk_widget_get_window(window)) {
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw)) return m;
  }
  if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
  return gdk_display_get_monitor(d, 0);
}

detail::ScreenRect workArea(GdkMonitor* m) {
  GdkRectangle r{};
  if (m) gdk_monitor_get_workarea(m, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The whole page in the view: shrunk when the window is smaller than the
// page at this scale, enlarged by the scale beyond GDK's own (WebKit applies
// that one itself).
void fitView(Shell* s) {
  if (!s->view) return;
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(s->view), &a);
  if (a.width <= 1 || a.height <= 1) return;
  const double z =
      detail::pageZoom(a.width, a.height, s->dpi, s->pageWidth, s->pageHeight) * (s->dpi / 96.0);
  if (z != s->zoom) {
    s->zoom = z;
    webkit_web_view_set_zoom_level(s->view, z);
    s->note(fmt::format("Page zoom {:.4g} in {}x{} at {} dpi", z, a.width, a.height, s->dpi));
  }
}

void onViewAllocated(GtkWidget*, GdkRectangle*, gpointer data) { fitView(static_cast<Shell*>(data)); }

// Moved to another monitor, or the scale changed: the page's size at the
// scale now, fitted to that monitor's work area, where the window stands.
void refit(Shell* s) {
  if (!s->window) return;
  GtkWindow* w = GTK_WINDOW(s->window);
  GdkWindow* gw = gtk_widget_get_window(s->window);
  GdkMonitor* m = monitorOf(s->window);
  const unsigned dpi = scaleDpi(s->window);
  if (m == s->monitor && dpi == s->dpi) return;
  s->monitor = m;
  s->dpi = dpi;
  if (!gw || (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED |
                                          GDK_WINDOW_STATE_FULLSCREEN))) {
    fitView(s);
    return;
  }
  gint x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  const int width = static_cast<int>(std::lround(s->pageWidth * dpi / 96.0));
  const int height = static_cast<int>(std::lround(s->pageHeight * dpi / 96.0));
  const detail::ScreenRect r = detail::fitInto(width, height, x, y, workArea(m));
  gtk_window_move(w, r.left, r.top);
  gtk_window_resize(w, r.width(), r.height());
  fitView(s);
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  refit(static_cast<Shell*>(data));
  return FALSE;
}

void onScaleChanged(GObject*, GParamSpec*, gpointer data) { refit(static_cast<Shell*>(data)); }

// The page's process ended: loaded again, or, a second time within a
// minute, the launcher gives up (after any update has paused).
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's process ran out of memory"
                                                                         : "the page's process exited";
  switch (s->crashes.onFailure(detail::ProcessFailure::RendererExited, std::chrono::steady_clock::now())) {
    case detail::Recovery::GiveUp:
      s->note(fmt::format("WebKit: {}, again soon after the last recovery; closing once the update has paused", what));
      s->failure = fail(midSessionError(fmt::format("WebKit: {}, again soon after the last recovery", what)));
      s->giveUp();
      break;
    case detail::Recovery::None:
      s->note(fmt::format("WebKit: {}", what));
      break;
    default:
      s->note(fmt::format("WebKit: {}; reloading the page", what));
      webkit_web_view_reload(view);
      break;
  }
}

bool fromOurPage(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && std::string_view(uri).starts_with(detail::kStartURL);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  // The bridge answers our page only, never a page the view was led to.
  if (!fromOurPage(s->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  if (!text) return;
  std::string copy(text);
  g_free(text);
  s->bridge.onMessage(copy);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  detail::AssetReply reply;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    reply = detail::serveAsset(s->assets, host ? host : "", g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  static constexpr std::string_view kNotFound = "404 page not found";
  const void* bytes = reply.status == 200 ? static_cast<const void*>(reply.body.data()) : kNotFound.data();
  const gsize size = reply.status == 200 ? reply.body.size() : kNotFound.size();
  // The file set is carried for the whole process, so the stream borrows it.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                        reply.status == 200 ? "OK" : "Not Found");
  const std::string type(reply.status == 200 ? reply.contentType : "text/plain; charset=utf-8");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's own requests (fetch) see only headers given this way.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    s->press = {true, event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page gets the press as usual
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (event->button == s->press.button) s->press.down = false;
  return FALSE;
}

// Without a compositing manager X tells a window when other windows cover all
// of it (under a compositor or Wayland no such notice comes, and the page just
// goes on drawing). A covered page should hold still as a minimised one does:
// hiding the view unmaps it as iconifying does, so WebKit tells the page it is
// hidden and the page pauses itself, and showing it again resumes the page.
// The window itself stays mapped, so its X window keeps getting the notices
// that bring the view back. X sends one only when the covering changes, never
// per frame or per pixel moved, so nothing is debounced: a window dragged
// across ours costs a repaint or two (the page is back within a few
// milliseconds of being uncovered).
gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  // The same state may come twice in a row.
  if (!s->window || !s->view || covered == s->covered) return FALSE;
  s->covered = covered;
  GtkWidget* view = GTK_WIDGET(s->view);
  if (covered) {
    // Hiding takes the keyboard focus from the view; it gets it back when shown.
    s->viewHadFocus = gtk_window_get_focus(GTK_WINDOW(s->window)) == view;
    gtk_widget_hide(view);
  } else {
    gtk_widget_show(view);
    if (s->viewHadFocus) gtk_widget_grab_focus(view);
  }
  return FALSE;
}

// The window's keyboard focus, as the window manager (or X, without one) gives
// and takes it; the page rests after a while without it. GTK sets is-active
// from the toplevel's focus, so focus moving inside the window says nothing.
void onActiveChanged(GObject* window, GParamSpec*, gpointer data) {
  static_cast<Shell*>(data)->bridge.windowFocus(gtk_window_is_active(GTK_WINDOW(window)));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // From the commit on the view shows a new document, which has no runtime
  // until its first message arrives.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->bridge.newDocument();
}

// Lets the page ask for its animations to be drawn at a lower frame rate than
// the display's (Animation.frameRate; the page asks for 30). Uncomposited,
// each frame costs about the same whatever changed in it, so fewer frames
// are most of what the idle page can save (a fifth of its CPU, measured);
// WebKit then samples every capped animation on the same ticks. A WebKit without the switch leaves the page at full rate.
void allowAnimationFrameRates(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "WebAnimationsCustomFrameRate") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      break;
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
#endif
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (g_shell == s) g_shell = nullptr;
  s->window = nullptr;
  s->view = nullptr;
  s->bridge.viewGone();
  gtk_main_quit();
}

std::string absolute(const std::string& p) {
  if (!p.empty() && p.front() == '/') return p;
  auto cwd = fs::workingDirectory();
  return cwd ? path::join({*cwd, p}) : p;
}

}  // namespace

Status run(const Options& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return failf("cannot open display: {}", display);
    return fail("cannot open display");
  }
  // GTK adopts the user's locale; numbers written and read by the host stay in the C form.
  std::setlocale(LC_NUMERIC, "C");

  auto* s = new Shell(options);

  // The profile. While the view runs, the lock file tells a later launcher
  // to wait for this one to let go.
  const std::string profileDir = absolute(profile::profileDir());
  const std::string dataDir = profile::webViewDataDir(profileDir);
  // Another launcher on the same profile is no reason to refuse to run.
  auto lock = profile::LockHolder::acquire(profile::lockFilePath(profileDir));
  const std::string cacheDir = path::join({dataDir, "Cache"});
  WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  WebKitWebContext* webContext = webkit_web_context_new_with_website_data_manager(dataManager);
  webkit_web_context_register_uri_scheme(webContext, detail::kScheme, onSchemeRequest, s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext);
  // Secure and CORS-enabled like https; never "local", which would cost the page its storage.
  webkit_security_manager_register_uri_scheme_as_secure(security, detail::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, detail::kScheme);

  const std::string runtime = s->bridge.runtime();
  const std::string allow = std::string(detail::kStartURL) + "*";
  const gchar* const allowList[] = {allow.c_str(), nullptr};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::tarnwick", G_CALLBACK(onScriptMessage), s);
  webkit_user_content_manager_register_script_message_handler(content, "tarnwick");

  WebKitSettings* settings = webkit_settings_new();
  // Without a GPU, composited mode draws and composites every frame through
  // Mesa's software GL: the idle page then costs four to five times the CPU
  // and twice the memory of painting without layers, and frames stall during
  // a download (bench/launcher, docs/figures.md, "Launcher window"). Off it stays.
  if (options.disableGpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  allowAnimationFrameRates(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s->window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), !options.frameless);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  // The page's size at the desktop's scale, fitted to the work area of the
  // monitor it opens on and centred there.
  s->monitor = monitorOf(window);
  s->dpi = scaleDpi(window);
  {
    const detail::ScreenRect r = detail::openingWindow(options.width, options.height, s->dpi, workArea(s->monitor));
    gtk_window_set_default_size(GTK_WINDOW(window), r.width(), r.height());
    gtk_window_move(GTK_WINDOW(window), r.left, r.top);
    s->note(fmt::format("Window {}x{} at {},{} ({} dpi)", r.width(), r.height(), r.left, r.top, s->dpi));
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), s);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(onScaleChanged), s);
  g_signal_connect(gtk_widget_get_settings(window), "notify::gtk-xft-dpi", G_CALLBACK(onScaleChanged), s);
  const auto* bg = options.background;
  if (bg[3] < 255) {
    // Only a compositing manager shows what lies behind the transparent
    // parts; without one they show black whatever the visual, and the X
    // server itself redirects a window of the alpha visual, which then never
    // hears that it is covered (onVisibility). The page paints its own
    // background anyway.
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), s);
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(onVisibility), s);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), s);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext, "user-content-manager",
                                            content, "settings", settings, nullptr));
  s->view = view;
  const GdkRGBA background{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), s);
  g_signal_connect(view, "button-release-event", G_CALLBACK(onButtonRelease), s);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), s);
  g_signal_connect(view, "size-allocate", G_CALLBACK(onViewAllocated), s);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), s);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, detail::kStartURL);
  gtk_widget_show_all(window);
  g_shell = s;

  detail::startStartup(options.startup, s->context);

  gtk_main();

  s->bridge.end();
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(webContext);
  g_object_unref(dataManager);
  // Let the web view's processes finish what closing the view started.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return s->failure;
}

void present() {
  queueOnMain([] {
    if (!g_shell || !g_shell->window) return;
    GtkWindow* w = GTK_WINDOW(g_shell->window);
    gtk_window_deiconify(w);
    // A hand-over carries no user time of its own; the window manager may
    // then only mark the window as wanting attention instead of focusing it.
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  });
}

void requestClose() {
  queueOnMain([] {
    if (g_shell) g_shell->close();
  });
}

// Library search and fatal errors need nothing of their own here: the
// loader's search path is the system's, and a player who starts the launcher
// from a desktop entry finds the error in the log.
void restrictLibrarySearch() {}
void showFatalError(std::string_view, std::string_view) {}

}  // namespace tarnwick::shell
