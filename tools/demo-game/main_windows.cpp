// The demo's stand-in game client on Windows: one plain Win32 window titled
// like the game, so the launcher's window watch has something real to find.
// It ends when its window is closed or Escape is pressed.
//
// Tests steer it through the environment, which the launcher passes on (the
// game is started without arguments):
//   TARNWICK_DEMO_GAME_EXIT=N      end at once with exit code N, no window
//   TARNWICK_DEMO_GAME_DELAY_MS=N  wait N ms before the window shows

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

std::wstring env(const wchar_t* name) {
  wchar_t buf[64]{};
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 64);
  return n > 0 && n < 64 ? std::wstring(buf, n) : std::wstring();
}

// The exit code says which step failed; standard error says why. (Under wine
// a window fails when the process found no display driver: wine picks it once,
// at the process's first window, so trying again in the same process is no use.)
int failed(int code, const char* step) {
  std::fprintf(stderr, "demo game: %s failed (error %lu)\n", step, static_cast<unsigned long>(::GetLastError()));
  return code;
}

LRESULT CALLBACK onMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(w, &ps);
      RECT all{0, 0, kWidth, kHeight};
      HBRUSH back = ::CreateSolidBrush(RGB(0x0c, 0x0c, 0x0f));
      ::FillRect(dc, &all, back);
      ::DeleteObject(back);
      RECT band{0, 0, kWidth, 56};
      HBRUSH red = ::CreateSolidBrush(RGB(0xe3, 0x12, 0x2a));
      ::FillRect(dc, &band, red);
      ::DeleteObject(red);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(255, 255, 255));
      const wchar_t* lines[] = {L"VELLARI TARNWICK", L"Demo game client", L"This window stands in for the game.",
                                L"Close it or press Escape to end it."};
      int y = 20;
      for (const wchar_t* text : lines) {
        RECT r{0, y, kWidth, y + 24};
        ::DrawTextW(dc, text, -1, &r, DT_CENTER | DT_SINGLELINE);
        y += (y == 20) ? 100 : 40;
      }
      ::EndPaint(w, &ps);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) ::DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(w, msg, wp, lp);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (const std::wstring code = env(L"TARNWICK_DEMO_GAME_EXIT"); !code.empty()) return _wtoi(code.c_str());
  if (const std::wstring delay = env(L"TARNWICK_DEMO_GAME_DELAY_MS"); !delay.empty()) ::Sleep(_wtoi(delay.c_str()));

  WNDCLASSW wc{};
  wc.lpfnWndProc = onMessage;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"TarnwickDemoGame";
  if (!::RegisterClassW(&wc)) return failed(2, "RegisterClassW");
  RECT r{0, 0, kWidth, kHeight};
  ::AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"Vellari Tarnwick (demo)", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, nullptr);
  if (!w) return failed(3, "CreateWindowExW");
  // The launcher starts the game without a show command of its own, so the default applies.
  ::ShowWindow(w, SW_SHOWNORMAL);
  ::UpdateWindow(w);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
