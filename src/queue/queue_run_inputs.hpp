#pragma once
// What a stored queue task turns into when it runs, and the request that would create it again.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/queue_records.hpp"

namespace corvane {

struct SettingsPart;

// What a queue task needs to start a run.
struct QueueTaskRunInputs {
  std::string workflow_id;
  std::vector<std::string> profile_ids;
  std::optional<std::string> profile_id;
  nlohmann::json inputs;  // {"prompt": the task's input text, trimmed}
};

// Pure. The request that would create the same task again.
SaveQueueTaskRequest queue_task_to_request(const QueueTaskRecord& task);

// Any thread. The task's run inputs; without profile ids of its own it runs on the active profile, if any.
Result<QueueTaskRunInputs> build_queue_task_run_inputs(SettingsPart& state, const QueueTaskRecord& task);

}  // namespace corvane
