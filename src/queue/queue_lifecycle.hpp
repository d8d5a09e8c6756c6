#pragma once
// The scheduler's operations on the queue list (start, finish, fail, wait), stop and retry, the stop of the runs
// a task owns, and the texts the scheduler builds its messages from.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/queue_records.hpp"

namespace corvane {
struct SessionState;
struct WorkerState;
}  // namespace corvane

namespace corvane::queue {

inline constexpr const char* kStoppedByUser = "Workflow stopped by user.";

// Any thread; reads the active profile, sessions and runs, then takes the queue lock; saves after a start.
// A copy of the task just set to "running", none when no task may start, or an error text.
Result<std::optional<QueueTaskRecord>> start_next_queue_task(WorkerState& state);

// Any thread; the queue lock, then a save. "completed" on success, else "error".
Result<QueueTaskRecord> finish_queue_task(WorkerState& state, const std::string& id, bool success,
                                          std::optional<std::string> error, std::optional<nlohmann::json> result);

// Any thread; the queue lock, then a save. "stopped" for exactly kStoppedByUser, else "error".
Result<QueueTaskRecord> fail_queue_task(WorkerState& state, const std::string& id, const std::string& error);

// Any thread; the queue lock, then a save when something changed. None when the task is missing or already
// queued for this very reason.
Result<std::optional<QueueTaskRecord>> mark_queue_task_waiting(WorkerState& state, const std::string& id,
                                                               const std::string& reason);

// Pure. "active profile", one or two names joined by ", ", or "{n} profiles ({a}, {b}, ...)".
std::string describe_task_profiles(const QueueTaskRecord& task);

// Pure. True when the text reports a busy profile.
bool is_profile_busy_error(std::string_view text);

// Any thread; the active-run lock. Tells every run owned by the task to stop; answers whether there was one.
Result<bool> signal_task_runs_to_stop(SessionState& state, const std::string& task_id);

// Any thread; the queue lock (and inside it the active-run lock), then a save and a wake-up.
Result<QueueTaskRecord> request_queue_task_stop(WorkerState& state, const std::string& id);

// Any thread. A new queued task repeating a stopped or failed one; saves and wakes.
Result<QueueTaskRecord> create_retry_task(WorkerState& state, const std::string& id);

}  // namespace corvane::queue
