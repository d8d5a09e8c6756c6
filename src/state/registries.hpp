#pragma once
// Read-only queries over the open browser sessions and the active workflow runs, and two conversions of a stored
// queue task. Each query copies under one lock and sorts or converts after releasing it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "state/worker_state.hpp"

namespace corvane {

// What a queue task needs to start a run.
struct QueueTaskRunInputs {
  std::string workflow_id;
  std::vector<std::string> profile_ids;
  std::optional<std::string> profile_id;
  nlohmann::json inputs;  // {"prompt": the task's input text, trimmed}
};

// Any thread. Profile ids with an open browser session, in byte order.
Result<std::vector<std::string>> list_browser_session_profile_ids(WorkerState& state);

// Any thread. True when an active run occupies no particular profile (an exclusive run).
Result<bool> has_running_workflow(WorkerState& state);

// Any thread. Every profile id occupied by an active run, in byte order, each once.
Result<std::vector<std::string>> list_active_workflow_runs(WorkerState& state);

// Any thread. The names of the given profiles in the same order; an empty list takes no lock.
Result<std::vector<std::string>> resolve_profile_names(WorkerState& state, const std::vector<std::string>& ids);

// Pure. The request that would create the same task again.
SaveQueueTaskRequest queue_task_to_request(const QueueTaskRecord& task);

// Any thread. The task's run inputs; without profile ids of its own it runs on the active profile, if any.
Result<QueueTaskRunInputs> build_queue_task_run_inputs(WorkerState& state, const QueueTaskRecord& task);

}  // namespace corvane
