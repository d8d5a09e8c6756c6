#pragma once
// The rows of the commands this subsystem answers, joined into the command table.

#include <vector>

#include "runtime/dispatcher.hpp"

namespace corvane {

std::vector<CommandRow> settings_command_rows();

}  // namespace corvane
