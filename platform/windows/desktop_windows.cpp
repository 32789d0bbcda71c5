#include "platform/desktop.hpp"
#include "platform/windows/win32.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace tarnwick::desktop {

Status openURL(const std::string& url) {
  // The shell may hand the address to a COM handler; it wants COM on the
  // calling thread (each page call runs on a thread of its own).
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring w = win32::widen(url);
  // The address is the one "file" argument: no command line is built, so
  // nothing in it can reach a shell as syntax.
  const auto r =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD err = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Values above 32 mean the handler was started.
  if (r <= 32) return fail(win32::systemError(err ? err : static_cast<DWORD>(r), "open " + url));
  return {};
}

Status openFolder(const std::string& dir) {
  // "open" on a folder starts Explorer in it; the folder is the one "file"
  // argument, as with an address.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring w = win32::widen(dir);
  const auto r =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD err = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (r <= 32) return fail(win32::systemError(err ? err : static_cast<DWORD>(r), "open folder " + dir));
  return {};
}

}  // namespace tarnwick::desktop
