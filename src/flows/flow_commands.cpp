/*
 * Connects the flow commands to the application state: from WorkerState it derives the flow
 * folders, the worker access or the launch settings, and hands them to the functions that do the
 * work. The folders and the worker access are obtained anew in each call that needs them, so
 * nothing is kept here between commands. Import and export first check their path against the
 * dialog grants.
 */
#include "flows/flow_commands.hpp"

#include "base/granted_paths.hpp"
#include "flows/flow_import.hpp"
#include "flows/flow_listing.hpp"
#include "flows/flow_state.hpp"
#include "flows/launch_options.hpp"
#include "state/state_parts.hpp"

namespace corvane::flows {

std::string list_flow_files(WorkerState& state) { return write_record(list_flows(flow_folders(state))); }

Result<Json> load_flow_file(WorkerState& state, const std::string& flow_id) {
  return load_flow(flow_folders(state), flow_id);
}

Result<std::string> save_flow_file(WorkerState& state, const Json& flow_json) {
  return save_flow(flow_folders(state), flow_json);
}

Result<FlowDeleteResult> delete_flow_file(WorkerState& state, const std::string& flow_id) {
  return delete_flow(flow_folders(state), flow_id);
}

Result<std::string> duplicate_flow_file(WorkerState& state, const std::string& flow_id) {
  return duplicate_flow(flow_folders(state), flow_id);
}

Status save_flow_meta(WorkerState& state, const std::string& flow_id, const FlowMeta& meta) {
  // Not a recursion: the folders as first argument select the overload that does the writing.
  // validate_flow and list_node_types below rely on overloads in the same way.
  return save_flow_meta(flow_folders(state), flow_id, meta);
}

Result<std::string> export_flow_file(WorkerState& state, const std::string& flow_id, const std::string& path) {
  // Must come before export_flow, which is given the path to write to.
  if (auto granted = check_dialog_path(path); !granted) return fail(granted.error());
  return export_flow(flow_folders(state), flow_id, path);
}

Result<FlowImportResult> import_flow_file(WorkerState& state, const std::string& path) {
  if (auto granted = check_dialog_path(path); !granted) return fail(granted.error());
  auto worker = state_flow_worker(state);
  return import_flow(flow_folders(state), worker, path);
}

Result<Json> validate_flow(WorkerState& state, const Json& flow_json) {
  auto worker = state_flow_worker(state);
  return validate_flow(worker, flow_json);
}

Result<Json> list_node_types(WorkerState& state) {
  auto worker = state_flow_worker(state);
  return list_node_types(worker);
}

Result<std::string> run_flow_json(WorkerState& state, Emitter& emitter, WindowRunArgs args) {
  // Settings are read when the resolver is called, not when it is made. It holds `state` by
  // reference, so a kept copy is valid just as long as the state lives.
  LaunchResolver resolve = [&state](const std::optional<std::string>& profile_id) {
    return resolve_run_launch(settings_part(state), profile_id);
  };
  return start_window_run(state_flow_worker(state), emitter, resolve, std::move(args));
}

Status stop_flow_run(WorkerState& state, const std::string& run_id) {
  auto worker = state_flow_worker(state);
  return send_run_signal(worker, run_id, "stop", kStopFailedText);
}

Status signal_flow_run(WorkerState& state, const std::string& run_id, const std::string& signal) {
  auto worker = state_flow_worker(state);
  // Differs from a stop in passing on the caller's signal and in its failure text.
  return send_run_signal(worker, run_id, signal, kSignalFailedText);
}

}  // namespace corvane::flows
