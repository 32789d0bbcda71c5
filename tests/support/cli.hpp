#pragma once

// Small helpers for tests that run our executables through a shell.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Single-quotes `s` for /bin/sh.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command-line client under test: TARNWICK_CLI when set (scripts/test.sh
// points it at the Windows build run through wine), else the one built here.
inline std::string cliPath(const char* built) {
  const char* other = std::getenv("TARNWICK_CLI");
  return other && *other ? std::string(other) : std::string(built);
}

}  // namespace tarnwick::testing
