// Prints what the launcher's check of a WebView2 bootstrapper says of a file:
// "trusted", or the refusal; exit status 0 only when trusted.
//   authenticode_probe FILE
#include <cstdio>

#include "platform/windows/authenticode.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: authenticode_probe FILE\n");
    return 2;
  }
  auto verdict = tarnwick::authenticode::verifyMicrosoftSigned(argv[1]);
  std::printf("%s\n", verdict ? "trusted" : verdict.error().text.c_str());
  return verdict ? 0 : 1;
}
