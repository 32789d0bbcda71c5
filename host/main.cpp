#include <cstdio>
#include <cstdlib>

#include "host/launcher.hpp"

int main(int argc, char** argv) {
  const int code = tarnwick::runLauncher(argc, argv);
  std::fflush(nullptr);
  // Tasks that still run end with the process; nothing is torn down under them.
  std::quick_exit(code);
}
