#pragma once
// The run-event hook: at the final exit event, the runtime file goes and the worker is stopped.

#include <functional>
#include <string_view>

#include "runtime/app_handle.hpp"

namespace corvane {

struct WorkerState;
struct RestApiState;

inline constexpr std::string_view kExitLogLine = "app exiting: terminating worker";

struct ExitSteps {
  std::function<void()> remove_runtime_file;
  std::function<void(const WorkerState&, std::string_view)> append_worker_log;
  std::function<void(WorkerState&)> stop_worker_process;
  std::function<void(RestApiState&)> drain_rest_api;
};

// The steps wired to the worker subsystem.
ExitSteps default_exit_steps();

// Main thread only. Acts on RunEvent::exit only: removes the runtime file, drains the HTTP API server when
// RestApiState is registered (for a bounded time), then, when WorkerState is registered, writes the exit line to
// the worker log and stops the worker (blocking until it has ended). Best effort.
void on_run_event(AppHandle& app, RunEvent event, const ExitSteps& steps);

}  // namespace corvane
