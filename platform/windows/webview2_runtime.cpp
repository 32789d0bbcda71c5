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

// True when a runtime of at least the minimum version is installed.
bool runtimeInstalled(const Loader& loader) {
  CoString version;
  if (FAILED(loader.availableVersion(nullptr, version.put())) || !version) return false;
  int order = 0;
  if (FAILED(loader.compareVersions(std::wstring(version.view()).c_str(), kMinimumRuntime, &order))) return false;
  return order >= 0;
}

Result<std::string> download(const std::string& url, const std::string& target) {
  auto response = http::Client::shared().get(Context::background(), url);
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
Status runAndWait(const std::string& program) {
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
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return fail(win32::lastError("WebView2 runtime installer"));
  if (code != 0) return failf("WebView2 runtime installer failed: exit status {}", code);
  return {};
}

Status installRuntime() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return fail(win32::lastError("temporary folder"));
  const std::string target = path::join({win32::narrow(std::wstring_view(temp, n)),
                                         fmt::format("MicrosoftEdgeWebview2Setup-{}.exe", ::GetCurrentProcessId())});
  auto downloaded = download(kBootstrapperURL, target);
  Status ran = downloaded ? runAndWait(target) : Status(fail(downloaded.error()));
  (void)fs::remove(target);
  return ran;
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
    return fail(kNotInstalled);
  }
  if (auto installed = installRuntime(); !installed) {
    ::MessageBoxW(nullptr, win32::widen(installed.error().text).c_str(), L"Error",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return installed;
  }
  // An installer that ended well but left no usable runtime behind.
  if (!runtimeInstalled(loader)) return fail(kNotInstalled);
  return {};
}

}  // namespace tarnwick::shell::webview2
