#pragma once
// The program from start to exit.

#include <string>
#include <vector>

#include "shell/shell_builder.hpp"

namespace corvane {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The builder with the eight services in their order and the setup, command and window hooks installed.
ShellBuilder make_shell_builder();

// The process's own command line (program path first), as the system gave it.
std::vector<std::string> process_arguments();

// Main thread; never returns. Builds the application context on a thread with an 8 MiB stack, builds the shell
// (a later start hands its command line over and ends here with status 0) and runs the event loop.
[[noreturn]] void run();

}  // namespace corvane
