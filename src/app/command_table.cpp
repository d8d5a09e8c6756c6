/*
 * Calls the row function of each listed subsystem at first use and moves the rows, in list order,
 * into one table that later callers share by reference.
 */
#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "app/commands.hpp"
#include "auth/commands.hpp"
#include "crash_report/commands.hpp"
#include "feedback/commands.hpp"
#include "flows/commands.hpp"
#include "media_library/commands.hpp"
#include "profiles/commands.hpp"
#include "queue/commands.hpp"
#include "rest_api/commands.hpp"
#include "settings/commands.hpp"
#include "store/commands.hpp"
#include "updater/commands.hpp"
#include "worker/commands.hpp"
#include "workflows/commands.hpp"

namespace corvane {

const CommandTable& command_table() {
  // Initialisation of a local static runs once even when threads race here, so no lock is needed.
  static const CommandTable table = [] {
    std::vector<CommandRow> rows;
    // Elements of a braced list are const, so each part is taken by copy to let its rows be moved
    // out. A subsystem left off this list has no commands in the table.
    for (auto part :
         {app_command_rows(), flows_command_rows(), worker_command_rows(), profiles_command_rows(),
          workflows_command_rows(), queue_command_rows(), settings_command_rows(), media_library_command_rows(),
          feedback_command_rows(), store_command_rows(), auth_command_rows(), account_command_rows(),
          rest_api_command_rows(), crash_report_command_rows(), updater_command_rows()}) {
      for (auto& row : part) rows.push_back(std::move(row));
    }
    return CommandTable(std::move(rows));
  }();
  return table;
}

}  // namespace corvane
