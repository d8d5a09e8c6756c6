#pragma once
// Helpers shared by the command rows of every subsystem.

#include <memory>
#include <string_view>

#include "runtime/command_args.hpp"
#include "state/state_parts.hpp"

// Declares `var` from a Result-valued expression, or answers its error text from the enclosing handler.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` is the name the macro declares, not an expression
#define CORVANE_ARG(var, expr) \
  auto var = (expr);           \
  if (!var) return fail(var.error())
// NOLINTEND(bugprone-macro-parentheses)

namespace corvane {

// Main thread or a task; the registered WorkerState, or the state-lookup text naming `field` for `call`.
Result<std::shared_ptr<WorkerState>> worker_state(AppHandle& app, const CommandCall& call,
                                                  std::string_view field = "state");

}  // namespace corvane
