#pragma once
// The rows of the commands the application answers itself.

#include <vector>

#include "runtime/dispatcher.hpp"

namespace corvane {

std::vector<CommandRow> app_command_rows();

}  // namespace corvane
