#pragma once
// The whole command table: every subsystem's rows, joined once.

#include "runtime/dispatcher.hpp"

namespace corvane {

// Any thread. The whole table, built once.
const CommandTable& command_table();

}  // namespace corvane
