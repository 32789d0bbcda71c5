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
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  explicit Shell(const Options& options) : bridge(*this, options), assets(options.assets) {}

  PageBridge bridge;
  detail::BridgeContext context{bridge};
  std::span<const AssetFile> assets;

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

  // The profile: named after the executable, so each launcher keeps its own
  // local storage. While the view runs, the lock file tells a later launcher
  // to wait for this one to let go.
  auto exe = fs::executablePath();
  const std::string profileDir =
      absolute(profile::profileDirFor(profile::profilesRoot(), exe ? *exe : std::string("tarnwick-launcher")));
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
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_decorated(GTK_WINDOW(window), !options.frameless);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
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
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, detail::kStartURL);
  gtk_widget_show_all(window);

  detail::startStartup(options.startup, s->context);

  gtk_main();

  s->bridge.end();
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(webContext);
  g_object_unref(dataManager);
  // Let the web view's processes finish what closing the view started.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return {};
}

// Library search and fatal errors need nothing of their own here: the
// loader's search path is the system's, and a player who starts the launcher
// from a desktop entry finds the error in the log.
void restrictLibrarySearch() {}
void showFatalError(std::string_view, std::string_view) {}

}  // namespace tarnwick::shell
