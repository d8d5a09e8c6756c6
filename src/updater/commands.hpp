#pragma once
// The updater operations the window asks for ("plugin:updater|…"), as command rows.

#include <vector>

#include "runtime/dispatcher.hpp"

namespace corvane {

std::vector<CommandRow> updater_command_rows();

}  // namespace corvane
