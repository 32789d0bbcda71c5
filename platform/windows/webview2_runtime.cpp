// The WebView2 loader and the runtime it needs: found, or installed with the
// player's consent before the window opens.

#include "platform/windows/webview2_internal.hpp"

#include <shellapi.h>

#include <array>
#include <string>

#include "platform/context.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/windows/authenticode.hpp"

#include <atomic>
#include <thread>

namespace tarnwick::shell::webview2 {

namespace {

// Microsoft's documented permanent link to the Evergreen bootstrapper, a small
// installer that fetches the runtime for this machine's architecture.
constexpr const char* kBootstrapperURL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
// The bootstrapper's documented arguments for an install without its own UI;
// the player has already said yes.
constexpr const wchar_t* kBootstrapperArgs = L"/silent /install";

constexpr const wchar_t* kMissingTitle = L"Missing Requirements";
constexpr const wchar_t* kMissingText =
    L"This launcher needs the Microsoft Edge WebView2 runtime, which is not installed "
    L"(or is too old).\n\nDownload and install it now?";
constexpr const char* kNotInstalled = "WebView2 runtime not installed";
constexpr const char* kCancelled = "WebView2 runtime install cancelled";
constexpr const wchar_t* kInstallTitle = L"Installing the WebView2 runtime";
constexpr const wchar_t* kInstallText =
    L"Downloading and installing the Microsoft Edge WebView2 runtime.\n"
    L"This can take a few minutes; the launcher opens once it is done.";

// True when a runtime of at least the minimum version is installed.
bool runtimeInstalled(const Loader& loader) {
  CoString version;
  if (FAILED(loader.availableVersion(nullptr, version.put())) || !version) return false;
  int order = 0;
  if (FAILED(loader.compareVersions(std::wstring(version.view()).c_str(), kMinimumRuntime, &order))) return false;
  return order >= 0;
}

Result<std::string> download(const Context& ctx, const std::string& url, const std::string& target) {
  auto response = http::Client::shared().get(ctx, url);
  if (!response) return fail(response.error());
  if ((*response)->status() != 200) {
    return failf("Get \"{}\": unexpected status {}", url, (*response)->status());
  }
  auto file = fs::WriteFile::create(target);
  if (!file) return fail(file.error());
  std::array<char, 64 * 1024> buf;
  for (;;) {
    auto n = (*response)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = file->write(std::string_view(buf.data(), *n)); !w) return fail(w.error());
  }
  if (auto c = file->close(); !c) return fail(c.error());
  return target;
}

// Runs the installer and waits for it. Through the shell's "open" verb, so a
// bootstrapper that asks for elevation gets the system's consent prompt
// instead of failing.
Status runAndWait(const std::string& program, const std::atomic<bool>& cancelled) {
  const std::wstring file = win32::widen(program);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = kBootstrapperArgs;
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return fail(win32::lastError("run WebView2 runtime installer"));
  if (!info.hProcess) return {};  // handed to an already running installer
  win32::Handle process(info.hProcess);
  // A cancel stops the wait, not the installer: one cut off half-way (and
  // perhaps elevated beyond our reach) would leave a worse state behind.
  while (::WaitForSingleObject(process.get(), 200) == WAIT_TIMEOUT) {
    if (cancelled.load()) return fail(kCancelled);
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return fail(win32::lastError("WebView2 runtime installer"));
  if (code != 0) return failf("WebView2 runtime installer failed: exit status {}", code);
  return {};
}

// Downloads the bootstrapper, checks that Microsoft signed it, runs it and
// waits. `cancel` ends the download or the wait.
Status installRuntime(const Context& ctx, const std::atomic<bool>& cancelled) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return fail(win32::lastError("temporary folder"));
  const std::string target = path::join({win32::narrow(std::wstring_view(temp, n)),
                                         fmt::format("MicrosoftEdgeWebview2Setup-{}.exe", ::GetCurrentProcessId())});
  auto downloaded = download(ctx, kBootstrapperURL, target);
  Status ran = downloaded ? Status{} : Status(fail(downloaded.error()));
  if (ran && cancelled.load()) ran = fail(kCancelled);
  // Never a program that is not Microsoft's, whatever the address answered.
  if (ran) ran = authenticode::verifyMicrosoftSigned(target);
  if (ran) ran = runAndWait(target, cancelled);
  (void)fs::remove(target);
  if (!ran && cancelled.load()) return fail(kCancelled);
  return ran;
}

constexpr UINT kInstallDone = WM_APP + 1;
constexpr int kCancelButton = 100;

struct InstallWindow {
  CancelSource cancel;
  std::atomic<bool> cancelled{false};
};

LRESULT CALLBACK installProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<InstallWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      ::SetWindowLongPtrW(w, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      break;
    case WM_COMMAND:
      if (LOWORD(wp) == kCancelButton && s) {
        s->cancelled.store(true);
        s->cancel.cancel();
        ::EnableWindow(reinterpret_cast<HWND>(lp), FALSE);
      }
      return 0;
    case WM_CLOSE:  // the same as Cancel
      if (s) {
        s->cancelled.store(true);
        s->cancel.cancel();
      }
      return 0;
    case kInstallDone:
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

// The install with a small window that says what happens and can cancel it;
// the install itself runs on a thread of its own.
Status installWithWindow() {
  static constexpr const wchar_t* kClass = L"TarnwickRuntimeInstall";
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = installProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_APPSTARTING);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);
  InstallWindow state;
  const int width = 440, height = 170;
  HWND w = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, kInstallTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             (::GetSystemMetrics(SM_CXSCREEN) - width) / 2, (::GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                             width, height, nullptr, nullptr, instance, &state);
  if (!w) return installRuntime(state.cancel.context(), state.cancelled);
  HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  HWND text = ::CreateWindowExW(0, L"STATIC", kInstallText, WS_CHILD | WS_VISIBLE, 16, 16, width - 40, 60, w, nullptr,
                                instance, nullptr);
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                  width - 120, height - 80, 90, 28, w, reinterpret_cast<HMENU>(kCancelButton), instance,
                                  nullptr);
  ::SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ::ShowWindow(w, SW_SHOW);
  ::SetForegroundWindow(w);

  Status result;
  std::thread worker([&] {
    result = installRuntime(state.cancel.context(), state.cancelled);
    ::PostMessageW(w, kInstallDone, 0, 0);
  });
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(w, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  worker.join();
  return result;
}

// "No", a cancel or a failure: where to get the runtime by hand, with the
// page opened on the player's yes.
void offerDownloadPage(const std::string& why) {
  const std::wstring text = win32::widen(fmt::format(
      "{}\n\nThe Microsoft Edge WebView2 runtime can be installed by hand from:\n{}\n\nOpen this page now?", why,
      kRuntimePage));
  if (::MessageBoxW(nullptr, text.c_str(), kMissingTitle, MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDYES) {
    ::ShellExecuteW(nullptr, L"open", win32::widen(kRuntimePage).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

}  // namespace

Error comError(HRESULT hr, std::string_view what) {
  Error e = win32::systemError(static_cast<DWORD>(hr), what);
  e.text += fmt::format(" (0x{:08X})", static_cast<unsigned long>(hr));
  return e;
}

Result<Loader> loadLoader() {
  // Only the one beside the executable, where the package ships it: by its
  // full path, and whatever it needs from its own folder or the system's,
  // so no copy planted in the working folder or on PATH is ever loaded.
  wchar_t exe[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  if (n == 0 || n >= std::size(exe)) return fail(win32::lastError("load WebView2Loader.dll"));
  std::wstring beside(exe, n);
  beside.erase(beside.find_last_of(L"\\/") + 1);
  beside += L"WebView2Loader.dll";
  HMODULE dll =
      ::LoadLibraryExW(beside.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dll) {
    const DWORD err = ::GetLastError();
    // The executable alone: started from inside the archive, or copied out of
    // its folder. The player needs to know what to do, not which file failed.
    if (::GetFileAttributesW(beside.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return fail(kLoaderMissing);
    }
    return fail(win32::systemError(err, "load " + win32::narrow(beside)));
  }
  Loader l;
  l.createEnvironment = reinterpret_cast<decltype(l.createEnvironment)>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  l.availableVersion = reinterpret_cast<decltype(l.availableVersion)>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  l.compareVersions = reinterpret_cast<decltype(l.compareVersions)>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "CompareBrowserVersions")));
  if (!l.createEnvironment || !l.availableVersion || !l.compareVersions) {
    return fail("WebView2Loader.dll lacks the functions this launcher needs");
  }
  return l;
}

Status ensureRuntime(const Loader& loader) {
  if (runtimeInstalled(loader)) return {};
  if (::MessageBoxW(nullptr, kMissingText, kMissingTitle, MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) != IDYES) {
    offerDownloadPage("The launcher cannot run without it.");
    return fail(kNotInstalled);
  }
  if (auto installed = installWithWindow(); !installed) {
    offerDownloadPage(installed.error().text == kCancelled ? std::string("The install was cancelled.")
                                                           : "The install failed: " + installed.error().text);
    return installed;
  }
  // An installer that ended well but left no usable runtime behind.
  if (!runtimeInstalled(loader)) {
    offerDownloadPage("The install ended, but the runtime is still missing.");
    return fail(kNotInstalled);
  }
  return {};
}

}  // namespace tarnwick::shell::webview2
