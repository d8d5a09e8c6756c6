// The setup steps bound to the subsystems that provide them.

#include "base/spawn.hpp"
#include "lib/setup.hpp"
#include "queue/queue_restore.hpp"
#include "queue/queue_scheduler.hpp"
#include "state/build_state.hpp"
#include "state/neighbour_defaults.hpp"
#include "worker/worker_guard.hpp"
#include "worker/worker_location.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

StateNeighbours state_neighbours() {
  StateNeighbours n = default_state_neighbours();
  n.locate_mcp_binary = [] { return locate_mcp_binary(); };
  n.resolve_cloak_bin_dir = [] { return resolve_cloak_bin_dir(); };
  n.resolve_worker_entry = [] { return resolve_worker_entry(); };
  n.merge_builtin_workflows = merge_builtin_workflows;
  n.restore_queue_tasks = queue::restore_queue_tasks;
  return n;
}

}  // namespace

SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.build_worker_state = [] { return build_worker_state(state_neighbours()); };
  steps.bundled_flows_dir = [](const WorkerState& state) { return resolve_bundled_flows_dir(state); };
  steps.start_worker_and_telemetry = [](std::shared_ptr<WorkerState> state) {
    spawn("worker-start", [state] {
      (void)ensure_worker_healthy(*state);
      // send_daily_telemetry starts here once the telemetry task is built.
    });
  };
  // The shell outlives the scheduler thread: both last until the process exits.
  steps.start_queue_scheduler = [](Emitter& app, std::shared_ptr<WorkerState> state) {
    spawn("queue-scheduler", [&app, state] { queue::run_queue_scheduler(app, *state); });
  };
  steps.supervise_worker = [](std::shared_ptr<WorkerState> state) {
    spawn("worker-watch", [state] { supervise_worker(*state); });
  };
  // complete_google_login_task receives the other links once sign-in is built.
  return steps;
}

}  // namespace corvane
