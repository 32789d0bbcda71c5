#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

// Process start and wait.
namespace tarnwick::process {

struct Spec {
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::optional<std::string> workingDir;  // absent: inherit ours
};

// How a process ended: absent error for exit code 0, otherwise "exit status N"
// (or the signal that ended it).
using ExitOutcome = Status;

class Child {
 public:
  virtual ~Child() = default;
  virtual long pid() const = 0;
  // Blocks until the process has ended.
  virtual ExitOutcome wait() = 0;
};

// Starts `spec` with our environment and its standard streams on the null
// device. The process is not tied to ours: it runs on after we exit.
Result<std::unique_ptr<Child>> start(const Spec& spec);

}  // namespace tarnwick::process
