#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

// Process start and wait.
namespace tarnwick::process {

struct Command {
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::optional<std::string> workingDir;  // absent: inherit ours
  // Look a bare program name up on PATH (as a shell would, but without one).
  bool searchPath = false;
};

// How a process ended: absent error for exit code 0, otherwise "exit status N"
// (or "signal: killed" and the like when a signal ended it).
using ExitOutcome = Status;

class Child {
 public:
  virtual ~Child() = default;
  virtual long pid() const = 0;
  // Blocks until the process has ended and reaps it. Later calls give the
  // same outcome at once. Dropping a Child without wait() leaves the ended
  // process to be reaped by whoever is its parent then; see reapWhenDone.
  virtual ExitOutcome wait() = 0;
};

// Starts `command` with our environment and its standard streams on the null
// device. The process is not tied to ours: it gets a session of its own,
// inherits none of our open handles, and runs on after we exit.
Result<std::unique_ptr<Child>> start(const Command& command);

// The command line Windows hands a new process: the program in double quotes
// when it holds a blank or a tab, then each argument quoted so that the C
// runtime's parser (CommandLineToArgvW rules) gives it back unchanged.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// Lets go of a started process without leaving a zombie behind: a background
// thread waits for it and discards the outcome.
void reapWhenDone(std::unique_ptr<Child> child);

}  // namespace tarnwick::process
