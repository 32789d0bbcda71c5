// A started process that reports what it was given: probe OUT CODE [ARG...]
// writes its arguments, working folder, one environment variable and the
// kind of its standard handles to OUT, then exits with CODE.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
const char* kind(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "other";
  }
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 100;
  std::string out = "args:";
  for (int i = 3; i < argc; ++i) {
    out += '[';
    out += utf8(argv[i]);
    out += ']';
  }
  wchar_t cwd[MAX_PATH]{};
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  out += "\ncwd:" + utf8(cwd);
  wchar_t env[256]{};
  ::GetEnvironmentVariableW(L"TARNWICK_PROCESS_TEST", env, 256);
  out += "\nenv:" + utf8(env);
  out += std::string("\nstd:") + kind(STD_INPUT_HANDLE) + "," + kind(STD_OUTPUT_HANDLE) + "," + kind(STD_ERROR_HANDLE);
  out += "\n";
  if (FILE* f = ::_wfopen(argv[1], L"wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  return _wtoi(argv[2]);
}
