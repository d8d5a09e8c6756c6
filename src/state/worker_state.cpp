/*
 * Reaches each part by converting the state to its base class, which needs the full WorkerState
 * definition included here.
 */
#include "state/worker_state.hpp"

#include "state/state_parts.hpp"

namespace corvane {

std::string worker_base_url(const WorkerRuntime& worker) {
  // Reads the port once, so a later change does not alter text already returned.
  return "http://" + worker.worker_host + ":" + std::to_string(worker.worker_port.load());
}

SettingsPart& settings_part(WorkerState& state) { return state; }
const SettingsPart& settings_part(const WorkerState& state) { return state; }
WorkerRuntime& runtime_part(WorkerState& state) { return state; }
const WorkerRuntime& runtime_part(const WorkerState& state) { return state; }
QueueState& queue_part(WorkerState& state) { return state; }
SessionState& session_part(WorkerState& state) { return state; }

}  // namespace corvane
