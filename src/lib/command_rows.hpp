#pragma once
// Each subsystem's rows of the command table, joined by command_table().

#include <vector>

#include "lib/dispatcher.hpp"

namespace corvane {

// commands_shell.cpp
std::vector<CommandRow> shell_command_rows();
// commands_flows.cpp
std::vector<CommandRow> flow_command_rows();
// commands_worker.cpp
std::vector<CommandRow> worker_command_rows();
// commands_profiles.cpp
std::vector<CommandRow> profile_command_rows();
// commands_workflows.cpp
std::vector<CommandRow> workflow_command_rows();
// commands_settings.cpp
std::vector<CommandRow> settings_command_rows();
// commands_files.cpp
std::vector<CommandRow> file_command_rows();

// commands_queue.cpp
std::vector<CommandRow> queue_command_rows();
// commands_store.cpp
std::vector<CommandRow> store_command_rows();
// commands_account.cpp
std::vector<CommandRow> account_command_rows();

// Any thread. The whole table, built once.
const CommandTable& command_table();

}  // namespace corvane
