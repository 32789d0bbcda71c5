// The window watch on Windows, through user32.dll. The library is loaded and
// the three functions looked up at their first use, not at start: the
// launcher needs them only once a game starts.

#include <mutex>

#include "platform/windows.hpp"
#include "platform/windows/win32.hpp"

namespace tarnwick::windows {

namespace {

struct User32 {
  using EnumWindowsFn = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
  using GetWindowThreadProcessIdFn = DWORD(WINAPI*)(HWND, LPDWORD);
  using IsWindowVisibleFn = BOOL(WINAPI*)(HWND);
  EnumWindowsFn enumWindows = nullptr;
  GetWindowThreadProcessIdFn getWindowThreadProcessId = nullptr;
  IsWindowVisibleFn isWindowVisible = nullptr;
  bool ok() const { return enumWindows && getWindowThreadProcessId && isWindowVisible; }
};

template <class Fn>
Fn lookUp(HMODULE m, const char* name) {
  // GetProcAddress hands back a generic pointer; the caller names the type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

const User32& user32() {
  static User32 fns;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the rest of the process.
    HMODULE m = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return;
    fns.enumWindows = lookUp<User32::EnumWindowsFn>(m, "EnumWindows");
    fns.getWindowThreadProcessId = lookUp<User32::GetWindowThreadProcessIdFn>(m, "GetWindowThreadProcessId");
    fns.isWindowVisible = lookUp<User32::IsWindowVisibleFn>(m, "IsWindowVisible");
  });
  return fns;
}

struct Search {
  const User32* fns;
  DWORD pid;
  bool found = false;
};

BOOL CALLBACK visit(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD owner = 0;
  s->fns->getWindowThreadProcessId(w, &owner);
  if (owner != s->pid) return TRUE;
  if (s->fns->isWindowVisible(w)) {
    s->found = true;
    return FALSE;  // stops the enumeration; not a failure
  }
  return TRUE;
}

}  // namespace

bool hasVisibleWindow(long pid) {
  if (pid <= 0) return false;
  const User32& fns = user32();
  if (!fns.ok()) return false;
  Search s{&fns, static_cast<DWORD>(pid)};
  // What EnumWindows returns is not looked at: a stopped enumeration reports FALSE too.
  (void)fns.enumWindows(&visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace tarnwick::windows
