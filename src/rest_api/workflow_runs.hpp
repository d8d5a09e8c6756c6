#pragma once
// Workflow runs requested through the HTTP API: the registry (at most kFinishedWorkflowRunCap finished runs kept),
// the queue and its coordinator task. No run reaches the worker: queued runs are failed by the coordinator.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

struct SessionState;
struct WorkerState;
struct RestApiState;

inline constexpr std::size_t kFinishedWorkflowRunCap = 1000;
inline constexpr const char* kQueuedWorkflowUnsupported = "REST queued workflow not yet supported in V2 mode.";
inline constexpr const char* kSyncWorkflowUnsupported = "REST sync workflow not yet supported in V2 mode.";
inline constexpr const char* kStoppedBeforeExecution = "Workflow stopped before execution.";
inline constexpr const char* kNotActiveAnymore = "Workflow was not active anymore when stop was requested.";

// Any thread; registry lock, then queue lock, then wakes the coordinator. A copy of the new "queued" run.
Result<RestWorkflowRun> create_queued_workflow_run(RestApiState& api, const std::string& workflow_id,
                                                   std::optional<std::string> profile_id, std::uint64_t prompt_count,
                                                   std::optional<nlohmann::json> request = std::nullopt);
// Any thread; registry lock. The id of the new "running" run.
Result<std::string> create_sync_workflow_run(RestApiState& api, const std::string& workflow_id,
                                             std::optional<std::string> profile_id, std::uint64_t prompt_count,
                                             std::optional<nlohmann::json> request = std::nullopt);

// What the coordinator found at the front of the queue.
struct QueuedTake {
  bool queue_empty = false;
  std::optional<std::string> started;  // the run now "running"; none when the id's run was no longer "queued"
};
// Any thread; queue lock, then registry lock.
Result<QueuedTake> take_next_queued_workflow_run(RestApiState& api);

// Any thread; registry lock. The run becomes "failed" with `error`, whatever it was.
Status finish_rest_workflow_run(RestApiState& api, const std::string& id, std::string error);
Result<RestWorkflowRun> get_rest_workflow_run(RestApiState& api, const std::string& id);
// Newest createdAt first.
Result<std::vector<RestWorkflowRun>> list_rest_workflow_runs(RestApiState& api);
// Any thread; queue lock, then the registry lock held while the active runs of `state` are signalled.
Result<RestWorkflowRun> stop_rest_workflow_run(RestApiState& api, WorkerState& state, const std::string& id);

// Any thread; takes the active-runs lock. Flags and wakes the active run owned by workflow run `id`: true when
// there was one.
Result<bool> signal_active_run_stop(SessionState& state, const std::string& id);

// A thread of its own, from setup until exit; never returns. Takes queued runs and fails them; waits on the
// wake-up (which keeps one pending wake) when the queue is empty; a lock failure is recorded in the status
// record's error, `running` is left as it is, and it tries again after a second.
[[noreturn]] void run_rest_queue_coordinator(std::shared_ptr<RestApiState> api);

// Any thread; one pass of the coordinator: answers false when it found the queue empty.
bool rest_queue_coordinator_pass(RestApiState& api);

}  // namespace corvane
