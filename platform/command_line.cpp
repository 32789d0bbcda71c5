#include "platform/process.hpp"

namespace tarnwick::process {

namespace {

void appendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a double quote: double them there,
    // and escape the quote itself.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, every backslash is doubled so none escapes it.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  // The program name is read up to the first blank, or between quotes, with
  // backslashes taken literally (a path never holds a double quote).
  if (program.empty() || program.find_first_of(" \t") != std::string::npos)
    out = '"' + program + '"';
  else
    out = program;
  for (const auto& a : args) {
    out += ' ';
    appendQuoted(out, a);
  }
  return out;
}

}  // namespace tarnwick::process
