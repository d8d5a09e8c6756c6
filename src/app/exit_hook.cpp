/*
 * Runs the shutdown work in a fixed order through replaceable steps; an empty step is skipped, so
 * a caller can supply just some of them.
 */
#include "app/exit_hook.hpp"

#include <chrono>

#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/worker_state.hpp"
#include "worker/runtime_file.hpp"
#include "worker/worker_log.hpp"
#include "worker/worker_process.hpp"

namespace corvane {

ExitSteps default_exit_steps() {
  return ExitSteps{
      [] { remove_runtime_file(); },
      [](const WorkerState& state, std::string_view line) { append_worker_log(state, line); },
      [](WorkerState& state) { stop_worker_process(state); },
      [](RestApiState& api) { (void)drain_rest_server(api, std::chrono::seconds(2)); },
  };
}

void on_run_event(AppHandle& app, RunEvent event, const ExitSteps& steps) {
  if (event != RunEvent::exit) return;
  if (steps.remove_runtime_file) steps.remove_runtime_file();
  if (auto api = app.states().try_get<RestApiState>(); api && steps.drain_rest_api) steps.drain_rest_api(*api);
  auto state = app.states().try_get<WorkerState>();
  if (!state) return;
  // Logged before the stop, which blocks, so the line is already handed over while the worker is
  // still ending.
  if (steps.append_worker_log) steps.append_worker_log(*state, kExitLogLine);
  if (steps.stop_worker_process) steps.stop_worker_process(*state);
}

}  // namespace corvane
