/*
 * Joins the rows of all subsystems on the first call of command_table(); the static local makes
 * concurrent first calls wait for that one build.
 */
#include "lib/command_rows.hpp"

namespace corvane {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    std::vector<CommandRow> rows;
    // Each part is a copy, since initializer list elements are const and could not be moved from.
    for (auto part : {shell_command_rows(), flow_command_rows(), worker_command_rows(), profile_command_rows(), workflow_command_rows(), queue_command_rows(),
                      settings_command_rows(), file_command_rows(), store_command_rows(), account_command_rows()}) {
      for (auto& row : part) rows.push_back(std::move(row));
    }
    return CommandTable(std::move(rows));
  }();
  return table;
}

}  // namespace corvane
