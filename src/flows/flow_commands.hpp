#pragma once
// The bodies of the window's flow commands, over the application state. Each runs on a task thread of its own,
// takes no lock of its own and answers a value or the error text that reaches the window unchanged.

#include <nlohmann/json.hpp>
#include <string>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_files.hpp"
#include "flows/flow_records.hpp"
#include "flows/flow_runs.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::flows {

// Blocks on disk I/O. Every flow, sorted by id, as JSON text; never fails.
std::string list_flow_files(WorkerState& state);
Result<Json> load_flow_file(WorkerState& state, const std::string& flow_id);
Result<std::string> save_flow_file(WorkerState& state, const Json& flow_json);
Result<FlowDeleteResult> delete_flow_file(WorkerState& state, const std::string& flow_id);
Result<std::string> duplicate_flow_file(WorkerState& state, const std::string& flow_id);
Status save_flow_meta(WorkerState& state, const std::string& flow_id, const FlowMeta& meta);
Result<std::string> export_flow_file(WorkerState& state, const std::string& flow_id, const std::string& path);

// Block on the worker guard and the worker (no time limit).
Result<FlowImportResult> import_flow_file(WorkerState& state, const std::string& path);
Result<Json> validate_flow(WorkerState& state, const Json& flow_json);
Result<Json> list_node_types(WorkerState& state);

// Blocks on the worker guard, then answers the run id at once; the run's events reach `emitter` as `runner-event`
// from a detached task. `state` and `emitter` must live until the application exits.
Result<std::string> run_flow_json(WorkerState& state, Emitter& emitter, WindowRunArgs args);
// Block on the worker, never on the guard: a worker that is down is not started.
Status stop_flow_run(WorkerState& state, const std::string& run_id);
Status signal_flow_run(WorkerState& state, const std::string& run_id, const std::string& signal);

}  // namespace corvane::flows
