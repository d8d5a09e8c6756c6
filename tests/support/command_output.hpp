#pragma once
// Running a shell command line in a test and keeping what it printed.

#include <string>

namespace corvane::testing {

struct CommandOutput {
  int code = -1;    // the exit status; -1 when the command could not run or was ended by a signal
  std::string out;  // its standard output
};

// Blocks until `command` (run by /bin/sh) has ended.
CommandOutput run_command(const std::string& command);

}  // namespace corvane::testing
