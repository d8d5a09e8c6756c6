#pragma once
// Building queue tasks from requests and keeping the queue list in order: add, find, replace, remove, move.
// Every change saves the settings file and then wakes the scheduler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {
struct QueueState;
struct SettingsPart;
struct WorkerState;
}  // namespace corvane

namespace corvane::queue {

inline constexpr std::size_t kMaxTaskLogs = 120;
inline constexpr const char* kStatusQueued = "queued";
inline constexpr const char* kStatusPending = "pending";
inline constexpr const char* kStatusRunning = "running";
inline constexpr const char* kStatusStopping = "stopping";
inline constexpr const char* kStatusCompleted = "completed";
inline constexpr const char* kStatusError = "error";
inline constexpr const char* kStatusStopped = "stopped";

// Pure. "queued" or "pending".
bool is_waiting_status(std::string_view status);
// Pure. "running" or "stopping".
bool is_running_status(std::string_view status);

// Pure. The texts followed by the extra one, each trimmed, empty ones and later repeats dropped, order kept.
std::vector<std::string> dedupe_strings(const std::vector<std::string>& texts, const std::optional<std::string>& extra);

// Pure. The non-blank lines of the input, or one empty line for a browser workflow, or the empty-input error.
Result<std::vector<std::string>> split_input_lines(std::string_view input, const WorkflowDefinition& workflow);

// Pure. Sets detail and updatedAt to the line's, appends the line and keeps the last 120.
void push_task_log(QueueTaskRecord& task, std::string level, std::string stage, std::string detail);

// Any thread; reads the workflows, active profile and profiles one lock at a time. A new "queued" task.
Result<QueueTaskRecord> build_queue_task(SettingsPart& state, std::string id, std::uint64_t created_at,
                                         SaveQueueTaskRequest request);

// Any thread; builds, appends under the queue lock, saves, wakes the scheduler.
Result<QueueTaskRecord> insert_queue_task(WorkerState& state, SaveQueueTaskRequest request);

// Any thread; the queue lock. A full copy of the first task with exactly this id.
Result<QueueTaskRecord> find_queue_task(QueueState& state, const std::string& id);

// Any thread; builds under the queue lock, then saves and wakes. Refuses running and stopping tasks.
Result<QueueTaskRecord> replace_queue_task(WorkerState& state, const std::string& id, SaveQueueTaskRequest request);

// Any thread. Removes every task with the id; saves and wakes only when one was removed. Answers whether one was.
Result<bool> remove_queue_task(WorkerState& state, const std::string& id);

// Any thread. Moves the task to min(index, last position); saves, wakes; answers the whole list.
Result<std::vector<QueueTaskRecord>> reorder_queue_task(WorkerState& state, const std::string& id,
                                                        std::uint64_t new_index);

// The id "qt-{ms}-{n}" with the next counter value.
std::string next_queue_task_id(QueueState& state);

}  // namespace corvane::queue
