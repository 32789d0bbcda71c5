#include <cstdio>
#include <cstdlib>

#include "host/launcher.hpp"
#include "platform/shell.hpp"

int main(int argc, char** argv) {
  // Before anything loads a library by name.
  tarnwick::shell::restrictLibrarySearch();
  // The update pass writes its diagnostic lines to standard output; line
  // buffering keeps them in order with other output and not lost on a crash.
  // Windows' C library has no line buffering (_IOLBF buffers fully there) and
  // takes a size of 0 with it for an invalid parameter, which ends a process
  // at once under Microsoft's C runtime: each write goes out whole instead.
#ifdef _WIN32
  std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
  const int code = tarnwick::runLauncher(argc, argv);
  std::fflush(nullptr);
  // Tasks that still run end with the process; nothing is torn down under them.
  // (_Exit rather than quick_exit: nothing registers quick-exit handlers, and
  // MinGW's C library lacks quick_exit.)
  std::_Exit(code);
}
