/*
 * Acts on RunEvent::exit alone, running the injected steps in order: remove the runtime file, log
 * the exit line, stop the worker. An empty step is skipped.
 */
#include "lib/exit_hook.hpp"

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
  };
}

void on_run_event(AppHandle& app, RunEvent event, const ExitSteps& steps) {
  if (event != RunEvent::exit) return;
  if (steps.remove_runtime_file) steps.remove_runtime_file();
  // Without a registered state only the file removal happens, since logging and stopping need it.
  auto state = app.states().try_get<WorkerState>();
  if (!state) return;
  if (steps.append_worker_log) steps.append_worker_log(*state, kExitLogLine);
  if (steps.stop_worker_process) steps.stop_worker_process(*state);
}

}  // namespace corvane
