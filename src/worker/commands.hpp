#pragma once
// The rows of the commands this subsystem answers, joined into the command table.

#include <vector>

#include "runtime/dispatcher.hpp"

namespace corvane {

// The failure of get_worker_token while a program other than the launched worker holds the worker port.
inline constexpr const char* kWorkerNotReachable = "Worker is not running";

std::vector<CommandRow> worker_command_rows();

}  // namespace corvane
