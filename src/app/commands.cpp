// Commands answered by the application itself.

#include "app/commands.hpp"

namespace corvane {

std::vector<CommandRow> app_command_rows() {
  return {
      // The operating system, as the window and the feedback form see it.
      {"get_platform", CommandMode::main, [](AppHandle&, const CommandCall&) -> CommandAnswer { return "\"linux\""; }},
  };
}

}  // namespace corvane
