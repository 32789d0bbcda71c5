// One launcher at a time on Windows: a named mutex says a launcher of this
// install folder runs in this session; its message-only window takes the
// requests of later starts (and of an installer that wants it closed).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/instance.hpp"
#include "platform/windows/win32.hpp"

namespace tarnwick::instance {

namespace {

using namespace std::chrono_literals;
constexpr auto kHandOverWait = 2s;
constexpr DWORD kRetryMs = 50;
constexpr UINT kStop = WM_APP + 1;

struct WindowState {
  Handlers handlers;
};

LRESULT CALLBACK requestProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      ::SetWindowLongPtrW(w, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      break;
    case kPresentMessage:
      if (s && s->handlers.present) s->handlers.present();
      return 1;
    case WM_CLOSE:
      // Never the window's own end: the launcher closes, and lets go of the claim later.
      if (s && s->handlers.close) s->handlers.close();
      return 0;
    case kStop:
      ::DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

class WindowsClaim final : public Claim {
 public:
  WindowsClaim(HANDLE mutex, std::wstring folder, Handlers handlers)
      : mutex_(mutex), state_{std::move(handlers)} {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, folder] {
      HINSTANCE instance = ::GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = requestProc;
      wc.hInstance = instance;
      wc.lpszClassName = kWindowClass;
      ::RegisterClassExW(&wc);
      HWND w = ::CreateWindowExW(0, kWindowClass, folder.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                 &state_);
      {
        std::lock_guard lock(mu);
        window_ = w;
        ready = true;
      }
      cv.notify_all();
      if (!w) return;
      MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready; });
  }
  ~WindowsClaim() override {
    if (window_) ::PostMessageW(window_, kStop, 0, 0);
    thread_.join();
    ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
  WindowState state_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// True once the first launcher has taken the request.
bool handOver(const std::wstring& folder, Request request) {
  HWND w = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, folder.c_str());
  if (!w) return false;
  // This start was the player's, so it may pass the foreground on.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (pid) ::AllowSetForegroundWindow(pid);
  DWORD_PTR result = 0;
  const UINT msg = request == Request::Close ? WM_CLOSE : kPresentMessage;
  return ::SendMessageTimeoutW(w, msg, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &result) != 0;
}

}  // namespace

Result<std::unique_ptr<Claim>> claim(const std::string& key, const std::string& installFolder, Request request,
                                     Handlers handlers) {
  const std::wstring name = win32::widen("Local\\VellariTarnwickLauncher-" + key);
  std::wstring folder = win32::widen(installFolder);
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  for (;;) {
    HANDLE m = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m) return fail(win32::lastError("create mutex"));
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unique_ptr<Claim>(new WindowsClaim(m, folder, std::move(handlers)));
    }
    ::CloseHandle(m);
    if (handOver(folder, request)) return std::unique_ptr<Claim>();
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("another launcher of this folder runs but does not answer");
    }
    ::Sleep(kRetryMs);
  }
}

}  // namespace tarnwick::instance
