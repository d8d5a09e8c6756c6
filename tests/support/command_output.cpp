/*
 * Drains the popen pipe to end of file before pclose waits for the shell, so a command that prints
 * a lot cannot block on a full pipe.
 */
#include "support/command_output.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace corvane::testing {

CommandOutput run_command(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace corvane::testing
