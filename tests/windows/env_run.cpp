// Test harness only: runs a program with environment variables that wine
// would otherwise replace with its own (wine sets LOCALAPPDATA, APPDATA and
// the like from its prefix, whatever the Unix environment says).
//   env_run NAME=VALUE... -- PROGRAM [ARG...]
// The program gets our standard handles and its exit code becomes ours.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring pair = argv[i];
    const auto eq = pair.find(L'=');
    if (eq == std::wstring::npos) return 125;
    ::SetEnvironmentVariableW(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
  }
  if (i + 1 >= argc) return 125;
  // The program's own command line is the rest of ours, exactly as given.
  const wchar_t* rest = ::GetCommandLineW();
  std::wstring cmd = rest;
  const std::wstring marker = L" -- ";
  const auto at = cmd.find(marker);
  if (at == std::wstring::npos) return 125;
  cmd = cmd.substr(at + marker.size());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(argv[i + 1], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 126;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
