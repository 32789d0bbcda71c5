#pragma once

// What the WebView2 shell's two files share: COM helpers, the loader DLL and
// the runtime check with its install prompt.

#include "platform/windows/win32.hpp"

#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/error.hpp"

namespace tarnwick::shell::webview2 {

// Owns one COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // Takes over a reference the caller already holds.
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Adds a reference to one the caller only borrows.
  static Com share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: lets go of the old reference first.
  T** put() {
    *this = Com();
    return &p_;
  }
  template <class U>
  Com<U> as(const IID& iid) const {
    Com<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the web view handed over (CoTaskMemAlloc), freed when this goes.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { ::CoTaskMemFree(s_); }
  LPWSTR* put() {
    ::CoTaskMemFree(s_);
    s_ = nullptr;
    return &s_;
  }
  std::wstring_view view() const { return s_ ? std::wstring_view(s_) : std::wstring_view(); }
  std::string utf8() const { return win32::narrow(view()); }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  LPWSTR s_ = nullptr;
};

// IUnknown for an object of ours that implements one interface: reference
// counted, deleted at the last Release.
template <class Iface>
class ComObject : public Iface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// One completion or event handler of the web view: a lambda behind the
// interface's single Invoke. Failures inside never reach the web view as an
// exception.
template <class Iface, class Sig>
class Handler;
template <class Iface, class... A>
class Handler<Iface, HRESULT (STDMETHODCALLTYPE Iface::*)(A...)> final : public ComObject<Iface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : ComObject<Iface>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override {
    try {
      return fn_(a...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(A...)> fn_;
};

template <class Iface, class F>
Com<Iface> handler(const IID& iid, F fn) {
  return Com<Iface>::adopt(new Handler<Iface, decltype(&Iface::Invoke)>(iid, std::move(fn)));
}

// An error from a failed COM call: "what: system message (0xHRESULT)".
Error comError(HRESULT hr, std::string_view what);

// The entry points of WebView2Loader.dll, loaded from beside the executable
// (or from the DLL search path) at run time, so the build needs no import
// library from another compiler.
struct Loader {
  decltype(&::CreateCoreWebView2EnvironmentWithOptions) createEnvironment = nullptr;
  decltype(&::GetAvailableCoreWebView2BrowserVersionString) availableVersion = nullptr;
  decltype(&::CompareBrowserVersions) compareVersions = nullptr;
};
Result<Loader> loadLoader();
// loadLoader's error when the DLL is not beside the executable at all.
inline constexpr const char* kLoaderMissing =
    "WebView2Loader.dll is missing beside the launcher. Unpack the whole archive into a folder "
    "(or use the installer) and start the launcher from there.";

// Microsoft's page for installing the runtime by hand (README.txt names it too).
inline constexpr const char* kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The oldest runtime the shell's calls are known to work on.
inline constexpr const wchar_t* kMinimumRuntime = L"94.0.992.31";

// Makes sure a runtime of at least kMinimumRuntime is installed. When none is,
// asks the player whether to install one ("Missing Requirements"); on yes,
// downloads Microsoft's bootstrapper, checks its Authenticode signature
// (Microsoft's), runs it and waits, with a small window that says so and can
// cancel. "No", a cancel or a failure offers kRuntimePage to open. The error
// is "WebView2 runtime not installed" when the player declines, or the
// failure's text.
Status ensureRuntime(const Loader& loader);

}  // namespace tarnwick::shell::webview2
