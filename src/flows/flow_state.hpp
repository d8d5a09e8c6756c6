#pragma once
// The flow operations bound to the application state: its folders and its worker.

#include <filesystem>
#include <optional>

#include "flows/flow_ids.hpp"
#include "flows/flow_worker.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::flows {

// Any thread, no lock. The user, covers and built-in folders ("flows" beside the worker entry, never a folder
// relative to the working directory), resolved afresh for each operation.
FlowFolders flow_folders(const WorkerState& state);

// Any thread. The worker as the flow operations reach it: the guard, the address read at each call, and calls
// through a worker client (token header, no time limit) made afresh for each call. `state` must outlive it.
FlowWorker state_flow_worker(WorkerState& state);

}  // namespace corvane::flows
