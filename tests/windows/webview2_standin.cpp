// A stand-in WebView2Loader.dll for the Windows shell's tests under wine,
// where no WebView2 runtime can run. Test-only: never packaged.
//
// It implements just the part of the runtime the shell uses, RECORDS what the
// shell asks of it and PLAYS BACK what a runtime would do, driven by
// environment variables:
//   TARNWICK_WV2_RECORD   file that gets one JSON object per line: every call
//                         the shell makes ({"call":...}) and every outcome of
//                         a played-back action ({"event":...}); the bytes of
//                         each resource answer go to RECORD.N.body
//   TARNWICK_WV2_SCRIPT   file of actions, one a line, played once the first
//                         page has loaded (see runAction)
//   TARNWICK_WV2_VERSION  the runtime version reported ("none": no runtime)
//   TARNWICK_WV2_FAIL     "environment" or "controller": that creation fails
//
// The objects are C-style COM objects (CINTERFACE): every method slot starts
// as a stub that records {"call":"notImplemented"} with the interface and
// the slot's number and answers E_NOTIMPL, and only the methods the shell
// calls are filled in. On x86-64 the caller cleans the stack, so one stub
// per slot serves every signature.

#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <WebView2.h>

#include <array>
#include <deque>
#include <utility>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string utf8(const wchar_t* w) {
  if (!w || !*w) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

HRESULT giveString(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(s.c_str(), s.c_str() + s.size() + 1, *out);
  return S_OK;
}

// --- the record -------------------------------------------------------------

int g_bodies = 0;

void record(json j) {
  const std::string path = env("TARNWICK_WV2_RECORD");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

json rectJson(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// --- objects ------------------------------------------------------------------

// Every object of the stand-in: the C vtable pointer first, then its state.
// One layout serves all; each kind uses the fields it needs.
struct Obj {
  const void* vtbl;
  const char* kind = "";  // the interface, for the record
  ULONG refs = 1;
  std::vector<const IID*> iids;
  std::wstring uri, text, reason, headers;
  long number = 0;
  BOOL flag = FALSE;
  IUnknown* held = nullptr;  // a response, a stream
  Obj* other = nullptr;      // the request of a request's arguments
  std::multimap<std::string, std::pair<std::int64_t, IUnknown*>> handlers;
};

Obj* self(void* p) { return static_cast<Obj*>(p); }

HRESULT STDMETHODCALLTYPE objQueryInterface(void* p, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  Obj* o = self(p);
  bool ok = IsEqualIID(riid, IID_IUnknown);
  for (const IID* iid : o->iids) ok = ok || IsEqualIID(riid, *iid);
  if (!ok) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++o->refs;
  *out = o;
  return S_OK;
}
ULONG STDMETHODCALLTYPE objAddRef(void* p) { return ++self(p)->refs; }
ULONG STDMETHODCALLTYPE objRelease(void* p);
ULONG STDMETHODCALLTYPE objRelease(void* p) {
  Obj* o = self(p);
  const ULONG n = --o->refs;
  if (n == 0) {
    if (o->held) o->held->lpVtbl->Release(o->held);
    if (o->other) objRelease(o->other);
    for (auto& [name, h] : o->handlers) h.second->lpVtbl->Release(h.second);
    delete o;
  }
  return n;
}

template <class F, class G>
void set(F& slot, G fn) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(fn));
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE notImplemented(void* p) {
  record({{"call", "notImplemented"}, {"interface", self(p)->kind}, {"slot", Slot}});
  return E_NOTIMPL;
}
template <std::size_t... Slot>
constexpr std::array<void*, sizeof...(Slot)> stubs(std::index_sequence<Slot...>) {
  return {reinterpret_cast<void*>(&notImplemented<Slot>)...};
}
// Enough slots for every interface implemented here (checked in stubbed()).
const auto kStubs = stubs(std::make_index_sequence<96>());

// A vtable whose every slot is its E_NOTIMPL stub, with IUnknown filled in.
template <class Vtbl>
Vtbl* stubbed() {
  static_assert(sizeof(Vtbl) / sizeof(void*) <= kStubs.size());
  auto* v = new Vtbl;
  auto** slots = reinterpret_cast<void**>(v);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = kStubs[i];
  set(v->QueryInterface, &objQueryInterface);
  set(v->AddRef, &objAddRef);
  set(v->Release, &objRelease);
  return v;
}

Obj* make(const char* kind, const void* vtbl, std::vector<const IID*> iids) {
  Obj* o = new Obj;
  o->vtbl = vtbl;
  o->kind = kind;
  o->iids = std::move(iids);
  return o;
}

std::int64_t g_nextToken = 1;

HRESULT addHandler(void* p, const char* event, IUnknown* h, EventRegistrationToken* token) {
  if (!h || !token) return E_POINTER;
  h->lpVtbl->AddRef(h);
  token->value = g_nextToken++;
  self(p)->handlers.emplace(event, std::make_pair(token->value, h));
  record({{"call", std::string("add_") + event}});
  return S_OK;
}
HRESULT removeHandler(void* p, const char* event, EventRegistrationToken token) {
  auto& hs = self(p)->handlers;
  for (auto it = hs.begin(); it != hs.end(); ++it) {
    if (it->first == event && it->second.first == token.value) {
      it->second.second->lpVtbl->Release(it->second.second);
      hs.erase(it);
      break;
    }
  }
  record({{"call", std::string("remove_") + event}});
  return S_OK;
}

// Every handler interface is IUnknown plus Invoke(sender, args).
using Invoke2 = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, IUnknown*, IUnknown*);
void fire(Obj* source, const char* event, void* args) {
  // Held while the event runs: a handler may remove itself or another.
  std::vector<IUnknown*> hs;
  for (auto [it, end] = source->handlers.equal_range(event); it != end; ++it) {
    hs.push_back(it->second.second);
    hs.back()->lpVtbl->AddRef(hs.back());
  }
  for (IUnknown* h : hs) {
    auto invoke = reinterpret_cast<Invoke2>(reinterpret_cast<void* const*>(h->lpVtbl)[3]);
    invoke(h, reinterpret_cast<IUnknown*>(source), static_cast<IUnknown*>(args));
  }
  for (IUnknown* h : hs) h->lpVtbl->Release(h);
}

#define EVENT(vt, Name)                                                                      \
  set(vt->add_##Name, +[](void* p, IUnknown* h, EventRegistrationToken* t) -> HRESULT {     \
    return addHandler(p, #Name, h, t);                                                       \
  });                                                                                        \
  set(vt->remove_##Name, +[](void* p, EventRegistrationToken t) -> HRESULT { return removeHandler(p, #Name, t); })

// A setting the shell puts: recorded under its name, kept for the getter.
#define SETTING(vt, Name)                                                        \
  set(vt->put_##Name, +[](void*, BOOL v) -> HRESULT {                          \
    record({{"call", "setting"}, {"name", #Name}, {"value", v != FALSE}});        \
    g_settings[#Name] = v;                                                       \
    return S_OK;                                                                 \
  });                                                                            \
  set(vt->get_##Name, +[](void*, BOOL* v) -> HRESULT {                           \
    if (!v) return E_POINTER;                                                    \
    auto it = g_settings.find(#Name);                                            \
    *v = it == g_settings.end() ? TRUE : it->second;                             \
    return S_OK;                                                                 \
  })

std::map<std::string, BOOL> g_settings;

// --- the runtime's thread: queued work and the played-back script ------------

HWND g_queue = nullptr;
constexpr UINT kRun = WM_APP + 0x57;
std::map<UINT_PTR, std::function<void()>> g_timers;
UINT_PTR g_nextTimer = 1;

LRESULT CALLBACK queueProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
    (*fn)();
    return 0;
  }
  if (msg == WM_TIMER) {
    ::KillTimer(w, wp);
    auto it = g_timers.find(wp);
    if (it != g_timers.end()) {
      auto fn = std::move(it->second);
      g_timers.erase(it);
      fn();
    }
    return 0;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

// Runs `fn` later on this thread, from its message loop, as the runtime
// answers asynchronously.
void later(std::function<void()> fn, UINT ms = 0) {
  if (!g_queue) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queueProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarnwickWebView2StandIn";
    ::RegisterClassW(&wc);
    g_queue = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  if (ms == 0) {
    ::PostMessageW(g_queue, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
    return;
  }
  const UINT_PTR id = g_nextTimer++;
  g_timers[id] = std::move(fn);
  ::SetTimer(g_queue, id, ms, nullptr);
}

struct Runtime {
  Obj* env = nullptr;
  Obj* controller = nullptr;
  Obj* view = nullptr;
  Obj* settings = nullptr;
  HWND parent = nullptr;
  std::vector<std::wstring> filters;
  std::wstring source;
  bool dead = false;  // the browser process has gone
  bool scriptStarted = false;
  std::deque<std::string> script;
  std::int64_t navigationId = 0;
};
Runtime g;

std::wstring version() {
  const std::string v = env("TARNWICK_WV2_VERSION");
  return wide(v.empty() ? "120.0.2210.91" : v);
}

// --- event arguments ----------------------------------------------------------

template <class Vtbl>
Vtbl* argsVtbl(void (*fill)(Vtbl*)) {
  Vtbl* v = stubbed<Vtbl>();
  fill(v);
  return v;
}

Obj* navigationStartingArgs(const std::wstring& uri, bool user) {
  static auto* vt = argsVtbl<ICoreWebView2NavigationStartingEventArgsVtbl>([](auto* v) {
    set(v->get_Uri, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->uri, out); });
    set(v->get_IsUserInitiated, +[](void* p, BOOL* out) -> HRESULT { return *out = self(p)->number, S_OK; });
    set(v->get_IsRedirected, +[](void*, BOOL* out) -> HRESULT { return *out = FALSE, S_OK; });
    set(v->get_Cancel, +[](void* p, BOOL* out) -> HRESULT { return *out = self(p)->flag, S_OK; });
    set(v->put_Cancel, +[](void* p, BOOL c) -> HRESULT { return self(p)->flag = c, S_OK; });
    set(v->get_NavigationId, +[](void*, UINT64* out) -> HRESULT { return *out = g.navigationId, S_OK; });
  });
  Obj* o = make("ICoreWebView2NavigationStartingEventArgs", vt, {&IID_ICoreWebView2NavigationStartingEventArgs});
  o->uri = uri;
  o->number = user;
  return o;
}

Obj* navigationCompletedArgs(bool ok, long status) {
  static auto* vt = argsVtbl<ICoreWebView2NavigationCompletedEventArgsVtbl>([](auto* v) {
    set(v->get_IsSuccess, +[](void* p, BOOL* out) -> HRESULT { return *out = self(p)->flag, S_OK; });
    set(v->get_WebErrorStatus, +[](void* p, COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
      return *out = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(self(p)->number), S_OK;
    });
    set(v->get_NavigationId, +[](void*, UINT64* out) -> HRESULT { return *out = g.navigationId, S_OK; });
  });
  Obj* o = make("ICoreWebView2NavigationCompletedEventArgs", vt, {&IID_ICoreWebView2NavigationCompletedEventArgs});
  o->flag = ok;
  o->number = status;
  return o;
}

Obj* contentLoadingArgs() {
  static auto* vt = argsVtbl<ICoreWebView2ContentLoadingEventArgsVtbl>([](auto* v) {
    set(v->get_IsErrorPage, +[](void*, BOOL* out) -> HRESULT { return *out = FALSE, S_OK; });
    set(v->get_NavigationId, +[](void*, UINT64* out) -> HRESULT { return *out = g.navigationId, S_OK; });
  });
  return make("ICoreWebView2ContentLoadingEventArgs", vt, {&IID_ICoreWebView2ContentLoadingEventArgs});
}

Obj* webMessageArgs(const std::wstring& origin, const std::wstring& text) {
  static auto* vt = argsVtbl<ICoreWebView2WebMessageReceivedEventArgsVtbl>([](auto* v) {
    set(v->get_Source, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->uri, out); });
    set(v->TryGetWebMessageAsString, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->text, out); });
    set(v->get_WebMessageAsJson, +[](void* p, LPWSTR* out) -> HRESULT {
      return giveString(wide(json(utf8(self(p)->text.c_str())).dump()), out);
    });
  });
  Obj* o = make("ICoreWebView2WebMessageReceivedEventArgs", vt, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  o->uri = origin;
  o->text = text;
  return o;
}

Obj* newWindowArgs(const std::wstring& uri) {
  static auto* vt = argsVtbl<ICoreWebView2NewWindowRequestedEventArgsVtbl>([](auto* v) {
    set(v->get_Uri, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->uri, out); });
    set(v->get_IsUserInitiated, +[](void*, BOOL* out) -> HRESULT { return *out = TRUE, S_OK; });
    set(v->get_Handled, +[](void* p, BOOL* out) -> HRESULT { return *out = self(p)->flag, S_OK; });
    set(v->put_Handled, +[](void* p, BOOL h) -> HRESULT { return self(p)->flag = h, S_OK; });
    set(v->put_NewWindow, +[](void* p, ICoreWebView2* w) -> HRESULT { return self(p)->number = w != nullptr, S_OK; });
  });
  Obj* o = make("ICoreWebView2NewWindowRequestedEventArgs", vt, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  o->uri = uri;
  return o;
}

Obj* processFailedArgs(long kind) {
  static auto* vt = argsVtbl<ICoreWebView2ProcessFailedEventArgsVtbl>([](auto* v) {
    set(v->get_ProcessFailedKind, +[](void* p, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
      return *out = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(self(p)->number), S_OK;
    });
  });
  Obj* o = make("ICoreWebView2ProcessFailedEventArgs", vt, {&IID_ICoreWebView2ProcessFailedEventArgs});
  o->number = kind;
  return o;
}

Obj* request(const std::wstring& uri) {
  static auto* vt = argsVtbl<ICoreWebView2WebResourceRequestVtbl>([](auto* v) {
    set(v->get_Uri, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->uri, out); });
    set(v->get_Method, +[](void*, LPWSTR* out) -> HRESULT { return giveString(L"GET", out); });
  });
  Obj* o = make("ICoreWebView2WebResourceRequest", vt, {&IID_ICoreWebView2WebResourceRequest});
  o->uri = uri;
  return o;
}

Obj* resourceRequestedArgs(Obj* req) {
  static auto* vt = argsVtbl<ICoreWebView2WebResourceRequestedEventArgsVtbl>([](auto* v) {
    set(v->get_Request, +[](void* p, ICoreWebView2WebResourceRequest** out) -> HRESULT {
      return objQueryInterface(self(p)->other, IID_IUnknown, reinterpret_cast<void**>(out));
    });
    set(v->get_Response, +[](void* p, ICoreWebView2WebResourceResponse** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(self(p)->held);
      if (self(p)->held) self(p)->held->lpVtbl->AddRef(self(p)->held);
      return S_OK;
    });
    set(v->put_Response, +[](void* p, IUnknown* r) -> HRESULT {
      if (r) r->lpVtbl->AddRef(r);
      if (self(p)->held) self(p)->held->lpVtbl->Release(self(p)->held);
      self(p)->held = r;
      return S_OK;
    });
    set(v->get_ResourceContext, +[](void*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
      return *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
    });
  });
  Obj* o = make("ICoreWebView2WebResourceRequestedEventArgs", vt, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
  o->other = req;  // takes the caller's reference
  return o;
}

// --- played-back runtime actions ----------------------------------------------

bool matchesFilter(const std::wstring& uri) {
  for (const auto& f : g.filters) {
    // The runtime's filters: '*' matches any run of characters.
    std::size_t ui = 0, fi = 0, star = std::wstring::npos, mark = 0;
    while (ui < uri.size()) {
      if (fi < f.size() && (f[fi] == uri[ui])) {
        ++fi, ++ui;
      } else if (fi < f.size() && f[fi] == L'*') {
        star = fi++, mark = ui;
      } else if (star != std::wstring::npos) {
        fi = star + 1, ui = ++mark;
      } else {
        break;
      }
    }
    while (fi < f.size() && f[fi] == L'*') ++fi;
    if (ui == uri.size() && fi == f.size()) return true;
  }
  return false;
}

// Asks the shell for one resource and records its answer; the status, or 0
// when no handler answered.
long requestResource(const std::wstring& uri) {
  json rec{{"event", "response"}, {"uri", utf8(uri.c_str())}};
  if (!g.view || !matchesFilter(uri)) {
    rec["answered"] = false;
    record(rec);
    return 0;
  }
  Obj* args = resourceRequestedArgs(request(uri));
  fire(g.view, "WebResourceRequested", args);
  long status = 0;
  if (Obj* resp = reinterpret_cast<Obj*>(args->held)) {
    status = resp->number;
    rec["answered"] = true;
    rec["status"] = resp->number;
    rec["reason"] = utf8(resp->reason.c_str());
    rec["headers"] = utf8(resp->headers.c_str());
    std::string body;
    if (auto* stream = reinterpret_cast<IStream*>(resp->held)) {
      LARGE_INTEGER zero{};
      stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, nullptr);
      char buf[65536];
      ULONG got = 0;
      while (SUCCEEDED(stream->lpVtbl->Read(stream, buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
    }
    const std::string file = env("TARNWICK_WV2_RECORD") + "." + std::to_string(++g_bodies) + ".body";
    std::ofstream(file, std::ios::binary) << body;
    rec["bytes"] = body.size();
    rec["body"] = g_bodies;  // the bytes are in RECORD.<body>.body
  } else {
    rec["answered"] = false;
  }
  record(rec);
  objRelease(args);
  return status;
}

using InvokeResult = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, const void*);
// A completion handler's Invoke(result, value).
void complete(IUnknown* h, HRESULT hr, const void* value) {
  auto invoke = reinterpret_cast<InvokeResult>(reinterpret_cast<void* const*>(h->lpVtbl)[3]);
  invoke(h, hr, value);
}

void navigationCompleted(bool ok, long status) {
  Obj* a = navigationCompletedArgs(ok, status);
  fire(g.view, "NavigationCompleted", a);
  objRelease(a);
}

void nextAction();

// A navigation as the runtime makes it: NavigationStarting, which the shell
// may cancel; then the new document (ContentLoading), its resource through
// the shell, and NavigationCompleted.
void navigate(const std::wstring& uri, bool user) {
  if (!g.view || g.dead) return;
  ++g.navigationId;
  Obj* a = navigationStartingArgs(uri, user);
  fire(g.view, "NavigationStarting", a);
  const bool cancelled = a->flag;
  objRelease(a);
  record({{"event", "navigationStarting"}, {"uri", utf8(uri.c_str())}, {"user", user}, {"cancelled", cancelled}});
  if (cancelled) {
    navigationCompleted(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return;
  }
  g.source = uri;
  Obj* c = contentLoadingArgs();
  fire(g.view, "ContentLoading", c);
  objRelease(c);
  const long status = requestResource(uri);
  navigationCompleted(status >= 200 && status < 300,
                      status ? long{COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN}
                             : long{COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT});
  if (!g.scriptStarted) {
    g.scriptStarted = true;
    const std::string file = env("TARNWICK_WV2_SCRIPT");
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') g.script.push_back(line);
    }
    later(nextAction, 50);
  }
}

long failureKind(const std::string& name) {
  static const std::map<std::string, long> kinds{
      {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
      {"frame", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
  };
  auto it = kinds.find(name);
  return it == kinds.end() ? long{COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED} : it->second;
}

void recordWindow(const char* what) {
  RECT w{}, c{};
  if (!g.parent || !::GetWindowRect(g.parent, &w)) return;
  ::GetClientRect(g.parent, &c);
  record({{"event", what}, {"window", rectJson(w)}, {"client", rectJson(c)}});
}

// One action of the script:
//   wait MS | waitfor FILE | mark TEXT | window | request URI | message ORIGIN TEXT |
//   navigate URI | navfail STATUS | newwindow URI | fail KIND | close |
//   dpichange DPI LEFT TOP RIGHT BOTTOM
// where KIND is browser, render, unresponsive, frame or gpu.
void nextAction() {
  if (g.script.empty()) {
    record({{"event", "scriptDone"}});
    return;
  }
  const std::string line = g.script.front();
  g.script.pop_front();
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  std::string rest;
  std::getline(in >> std::ws, rest);
  UINT next = 30;
  if (verb == "wait") {
    next = static_cast<UINT>(std::stoul(arg));
  } else if (verb == "waitfor") {
    // Holds the script until the test has looked (it makes the file).
    if (::GetFileAttributesW(wide(arg).c_str()) == INVALID_FILE_ATTRIBUTES) {
      g.script.push_front(line);
      next = 50;
    }
  } else if (verb == "mark") {
    record({{"event", "mark"}, {"text", arg}});
  } else if (verb == "window") {
    recordWindow("window");
  } else if (verb == "request") {
    requestResource(wide(arg));
  } else if (verb == "message") {
    if (g.view && !g.dead) {
      Obj* a = webMessageArgs(wide(arg), wide(rest));
      fire(g.view, "WebMessageReceived", a);
      objRelease(a);
    }
  } else if (verb == "navigate") {
    navigate(wide(arg), true);
  } else if (verb == "navfail") {
    navigationCompleted(false, std::stol(arg));
  } else if (verb == "newwindow") {
    Obj* a = newWindowArgs(wide(arg));
    if (g.view) fire(g.view, "NewWindowRequested", a);
    record({{"event", "newWindow"}, {"uri", arg}, {"handled", a->flag != FALSE}, {"windowGiven", a->number != 0}});
    objRelease(a);
  } else if (verb == "fail") {
    if (g.view) {
      Obj* view = g.view;
      Obj* a = processFailedArgs(failureKind(arg));
      record({{"event", "processFailed"}, {"kind", arg}});
      if (arg == "browser") g.dead = true;  // every object of that browser is gone
      fire(view, "ProcessFailed", a);
      objRelease(a);
    }
  } else if (verb == "close") {
    if (g.parent) ::PostMessageW(g.parent, WM_CLOSE, 0, 0);
  } else if (verb == "dpichange") {
    RECT r{};
    std::istringstream nums(rest);
    nums >> r.left >> r.top >> r.right >> r.bottom;
    const UINT dpi = static_cast<UINT>(std::stoul(arg));
    if (g.parent) ::SendMessageW(g.parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    recordWindow("window");
  } else {
    record({{"event", "badAction"}, {"line", line}});
  }
  later(nextAction, next);
}

// A dead browser's objects refuse every call, as the runtime's do.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

Obj* makeSettings() {
  static auto* vt = [] {
    auto* v = stubbed<ICoreWebView2Settings8Vtbl>();
    SETTING(v, IsScriptEnabled);
    SETTING(v, IsWebMessageEnabled);
    SETTING(v, AreDefaultScriptDialogsEnabled);
    SETTING(v, IsStatusBarEnabled);
    SETTING(v, AreDevToolsEnabled);
    SETTING(v, AreDefaultContextMenusEnabled);
    SETTING(v, AreHostObjectsAllowed);
    SETTING(v, IsZoomControlEnabled);
    SETTING(v, IsBuiltInErrorPageEnabled);
    SETTING(v, AreBrowserAcceleratorKeysEnabled);
    SETTING(v, IsPasswordAutosaveEnabled);
    SETTING(v, IsGeneralAutofillEnabled);
    SETTING(v, IsPinchZoomEnabled);
    SETTING(v, IsSwipeNavigationEnabled);
    SETTING(v, IsReputationCheckingRequired);
    return v;
  }();
  return make("ICoreWebView2Settings", vt, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                   &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                   &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8});
}

Obj* makeView() {
  static auto* vt = [] {
    auto* v = stubbed<ICoreWebView2Vtbl>();
    set(v->get_Settings, +[](void*, ICoreWebView2Settings** out) -> HRESULT {
      return objQueryInterface(g.settings, IID_IUnknown, reinterpret_cast<void**>(out));
    });
    set(v->get_Source, +[](void*, LPWSTR* out) -> HRESULT { return giveString(g.source, out); });
    set(v->Navigate, +[](void* p, LPCWSTR uri) -> HRESULT {
      record({{"call", "Navigate"}, {"uri", utf8(uri)}});
      if (g.dead || p != g.view) return kGone;
      std::wstring u = uri ? uri : L"";
      later([u] { navigate(u, false); });
      return S_OK;
    });
    set(v->Reload, +[](void* p) -> HRESULT {
      record({{"call", "Reload"}});
      if (g.dead || p != g.view) return kGone;
      later([] { navigate(g.source, false); });
      return S_OK;
    });
    set(v->AddScriptToExecuteOnDocumentCreated, +[](void*, LPCWSTR script, IUnknown* h) -> HRESULT {
      const std::string s = utf8(script);
      record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"bytes", s.size()}, {"start", s.substr(0, 40)}});
      if (g.dead) return kGone;
      if (h) {
        h->lpVtbl->AddRef(h);
        later([h] {
          complete(h, S_OK, L"1");
          h->lpVtbl->Release(h);
        });
      }
      return S_OK;
    });
    set(v->ExecuteScript, +[](void*, LPCWSTR script, IUnknown* h) -> HRESULT {
      record({{"call", "ExecuteScript"}, {"script", utf8(script)}});
      if (g.dead) return kGone;
      if (h) {
        h->lpVtbl->AddRef(h);
        later([h] {
          complete(h, S_OK, L"null");
          h->lpVtbl->Release(h);
        });
      }
      return S_OK;
    });
    set(v->AddWebResourceRequestedFilter, +[](void*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT ctx) -> HRESULT {
      record({{"call", "AddWebResourceRequestedFilter"}, {"uri", utf8(uri)}, {"context", ctx}});
      g.filters.push_back(uri ? uri : L"");
      return S_OK;
    });
    set(v->OpenDevToolsWindow, +[](void*) -> HRESULT { return record({{"call", "OpenDevToolsWindow"}}), S_OK; });
    set(v->get_BrowserProcessId, +[](void*, UINT32* out) -> HRESULT { return *out = 4242, S_OK; });
    EVENT(v, NavigationStarting);
    EVENT(v, ContentLoading);
    EVENT(v, SourceChanged);
    EVENT(v, HistoryChanged);
    EVENT(v, NavigationCompleted);
    EVENT(v, FrameNavigationStarting);
    EVENT(v, FrameNavigationCompleted);
    EVENT(v, ScriptDialogOpening);
    EVENT(v, PermissionRequested);
    EVENT(v, ProcessFailed);
    EVENT(v, WebMessageReceived);
    EVENT(v, NewWindowRequested);
    EVENT(v, DocumentTitleChanged);
    EVENT(v, ContainsFullScreenElementChanged);
    EVENT(v, WebResourceRequested);
    EVENT(v, WindowCloseRequested);
    return v;
  }();
  return make("ICoreWebView2", vt, {&IID_ICoreWebView2});
}

Obj* makeController() {
  static auto* vt = [] {
    auto* v = stubbed<ICoreWebView2Controller3Vtbl>();
    set(v->get_IsVisible, +[](void* p, BOOL* out) -> HRESULT { return *out = self(p)->flag, S_OK; });
    set(v->put_IsVisible, +[](void* p, BOOL on) -> HRESULT {
      if (self(p)->flag != on) record({{"call", "put_IsVisible"}, {"value", on != FALSE}});
      return self(p)->flag = on, S_OK;
    });
    set(v->put_Bounds, +[](void*, RECT r) -> HRESULT {
      record({{"call", "put_Bounds"}, {"bounds", rectJson(r)}});
      return S_OK;
    });
    set(v->put_ZoomFactor, +[](void*, double z) -> HRESULT {
      record({{"call", "put_ZoomFactor"}, {"value", z}});
      return S_OK;
    });
    set(v->get_ZoomFactor, +[](void*, double* z) -> HRESULT { return *z = 1.0, S_OK; });
    set(v->SetBoundsAndZoomFactor, +[](void*, RECT r, double z) -> HRESULT {
      record({{"call", "SetBoundsAndZoomFactor"}, {"bounds", rectJson(r)}, {"zoom", z}});
      return S_OK;
    });
    set(v->MoveFocus, +[](void*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT { return S_OK; });
    set(v->NotifyParentWindowPositionChanged, +[](void*) -> HRESULT { return S_OK; });
    set(v->get_ParentWindow, +[](void*, HWND* out) -> HRESULT { return *out = g.parent, S_OK; });
    set(v->Close, +[](void* p) -> HRESULT {
      record({{"call", "Close"}});
      if (p == g.controller) g.view = nullptr;
      return S_OK;
    });
    set(v->get_CoreWebView2, +[](void* p, ICoreWebView2** out) -> HRESULT {
      if (p != g.controller || !g.view) return *out = nullptr, kGone;
      return objQueryInterface(g.view, IID_IUnknown, reinterpret_cast<void**>(out));
    });
    set(v->put_DefaultBackgroundColor, +[](void*, COREWEBVIEW2_COLOR c) -> HRESULT {
      record({{"call", "put_DefaultBackgroundColor"}, {"rgba", json::array({c.R, c.G, c.B, c.A})}});
      return S_OK;
    });
    set(v->put_RasterizationScale, +[](void*, double s) -> HRESULT {
      record({{"call", "put_RasterizationScale"}, {"value", s}});
      return S_OK;
    });
    set(v->put_ShouldDetectMonitorScaleChanges, +[](void*, BOOL b) -> HRESULT {
      record({{"call", "put_ShouldDetectMonitorScaleChanges"}, {"value", b != FALSE}});
      return S_OK;
    });
    EVENT(v, ZoomFactorChanged);
    EVENT(v, MoveFocusRequested);
    EVENT(v, GotFocus);
    EVENT(v, LostFocus);
    EVENT(v, AcceleratorKeyPressed);
    EVENT(v, RasterizationScaleChanged);
    return v;
  }();
  return make("ICoreWebView2Controller", vt, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3});
}

Obj* makeResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
  static auto* vt = [] {
    auto* v = stubbed<ICoreWebView2WebResourceResponseVtbl>();
    set(v->get_StatusCode, +[](void* p, int* out) -> HRESULT { return *out = self(p)->number, S_OK; });
    set(v->get_ReasonPhrase, +[](void* p, LPWSTR* out) -> HRESULT { return giveString(self(p)->reason, out); });
    return v;
  }();
  Obj* o = make("ICoreWebView2WebResourceResponse", vt, {&IID_ICoreWebView2WebResourceResponse});
  if (content) content->lpVtbl->AddRef(content);
  o->held = reinterpret_cast<IUnknown*>(content);
  o->number = status;
  o->reason = reason ? reason : L"";
  o->headers = headers ? headers : L"";
  return o;
}

Obj* makeEnvironment() {
  static auto* vt = [] {
    auto* v = stubbed<ICoreWebView2EnvironmentVtbl>();
    set(v->CreateCoreWebView2Controller, +[](void*, HWND parent, IUnknown* h) -> HRESULT {
      record({{"call", "CreateCoreWebView2Controller"}});
      if (!h) return E_POINTER;
      h->lpVtbl->AddRef(h);
      later([h, parent] {
        if (env("TARNWICK_WV2_FAIL") == "controller") {
          complete(h, E_ABORT, nullptr);
        } else {
          g.parent = parent;
          g.dead = false;
          g.filters.clear();
          g.settings = makeSettings();
          g.view = makeView();
          g.controller = makeController();
          complete(h, S_OK, g.controller);
        }
        h->lpVtbl->Release(h);
      });
      return S_OK;
    });
    set(v->CreateWebResourceResponse,
        +[](void*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers, void** out) -> HRESULT {
          if (!out) return E_POINTER;
          *out = makeResponse(content, status, reason, headers);
          return S_OK;
        });
    set(v->get_BrowserVersionString, +[](void*, LPWSTR* out) -> HRESULT {
      record({{"call", "get_BrowserVersionString"}});
      return giveString(version(), out);
    });
    EVENT(v, NewBrowserVersionAvailable);
    return v;
  }();
  return make("ICoreWebView2Environment", vt, {&IID_ICoreWebView2Environment});
}

}  // namespace

// --- the loader's exports -----------------------------------------------------

extern "C" HRESULT STDAPICALLTYPE StandInCreateEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                          ICoreWebView2EnvironmentOptions* options, IUnknown* handler) {
  json rec{{"call", "CreateCoreWebView2EnvironmentWithOptions"}, {"browserFolder", utf8(browserFolder)},
           {"userDataFolder", utf8(userDataFolder)}};
  if (options) {
    LPWSTR s = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &s))) rec["browserArguments"] = utf8(s);
    ::CoTaskMemFree(s);
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &s))) rec["targetVersion"] = utf8(s);
    ::CoTaskMemFree(s);
  }
  record(rec);
  if (!handler) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  later([handler] {
    if (env("TARNWICK_WV2_FAIL") == "environment") {
      complete(handler, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
    } else {
      g.env = makeEnvironment();
      complete(handler, S_OK, g.env);
    }
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE StandInAvailableVersion(PCWSTR, LPWSTR* out) {
  record({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  if (!out) return E_POINTER;
  *out = nullptr;
  if (env("TARNWICK_WV2_VERSION") == "none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return giveString(version(), out);
}

extern "C" HRESULT STDAPICALLTYPE StandInCompareVersions(PCWSTR a, PCWSTR b, int* result) {
  if (!a || !b || !result) return E_POINTER;
  std::wistringstream x(a), y(b);
  *result = 0;
  for (int i = 0; i < 4 && *result == 0; ++i) {
    long p = 0, q = 0;
    wchar_t dot;
    x >> p;
    y >> q;
    x >> dot;
    y >> dot;
    *result = p < q ? -1 : p > q ? 1 : 0;
  }
  return S_OK;
}
