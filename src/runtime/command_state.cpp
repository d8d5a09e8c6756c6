/*
 * Finds the registered worker state for a command through require_state, passing its error on.
 */
#include "runtime/command_state.hpp"

#include "state/worker_state.hpp"

namespace corvane {

Result<std::shared_ptr<WorkerState>> worker_state(AppHandle& app, const CommandCall& call, std::string_view field) {
  return require_state<WorkerState>(app, field, call);
}

}  // namespace corvane
