#pragma once

// Running our command-line client from tests: one call, its JSON lines parsed.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/scratch.hpp"

namespace tarnwick::testing {

// Single-quotes `s` for /bin/sh.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One run of tarnwick-cli: its exit code and every standard output line as JSON.
struct CliRun {
  int exitCode = -1;
  std::vector<nlohmann::json> lines;

  const nlohmann::json& last() const { return lines.back(); }
  // The values sent on one event, in order.
  std::vector<nlohmann::json> sent(std::string_view event) const {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines)
      if (l.contains("event") && l["event"] == event) out.push_back(l.at("data"));
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& v : sent("update:status")) out.push_back(v.get<std::string>());
    return out;
  }
  std::vector<double> values(std::string_view event) const {
    std::vector<double> out;
    for (const auto& v : sent(event)) out.push_back(v.get<double>());
    return out;
  }
};

// Runs the client at `cli` with `args`, its user data (and so its log) under
// `home`; standard error is dropped.
inline CliRun runCli(const std::string& cli, const std::filesystem::path& home, const std::vector<std::string>& args) {
  std::string cmd = "LOCALAPPDATA=" + shellQuote(home.string());
  cmd += ' ';
  cmd += shellQuote(cli);
  for (const auto& a : args) {
    cmd += ' ';
    cmd += shellQuote(a);
  }
  cmd += " 2>/dev/null";
  CliRun r;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = ::pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) r.lines.push_back(nlohmann::json::parse(line));
  return r;
}

// The command-line client under test: TARNWICK_CLI when set (scripts/test.sh
// points it at the Windows build run through wine), else the one built here.
inline std::string cliPath(const char* built) {
  const char* other = std::getenv("TARNWICK_CLI");
  return other && *other ? std::string(other) : std::string(built);
}

}  // namespace tarnwick::testing
