#pragma once
// Helpers shared by the command rows of every subsystem.

#include <memory>

#include "runtime/command_args.hpp"
#include "state/worker_state.hpp"

// Declares `var` from a Result-valued expression, or answers its error text from the enclosing handler.
#define CORVANE_ARG(var, expr) \
  auto var = (expr);           \
  if (!var) return fail(var.error())

namespace corvane {

// Main thread or a task; the registered WorkerState, or the state-lookup text naming `state` for `call`.
inline Result<std::shared_ptr<WorkerState>> worker_state(AppHandle& app, const CommandCall& call) {
  return require_state<WorkerState>(app, "state", call);
}

}  // namespace corvane
