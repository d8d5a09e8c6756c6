// Commands answered by the shell layer itself.

#include "lib/command_rows.hpp"

namespace corvane {

std::vector<CommandRow> shell_command_rows() {
  return {
      // The operating system, as the window and the feedback form see it.
      {"get_platform", CommandMode::main, [](AppHandle&, const CommandCall&) -> CommandAnswer { return "\"linux\""; }},
  };
}

}  // namespace corvane
