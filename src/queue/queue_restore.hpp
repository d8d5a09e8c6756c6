#pragma once
// Normalising the stored queue at start-up, before the scheduler or any caller sees it.

#include <vector>

#include "types/queue_records.hpp"

namespace corvane::queue {

inline constexpr const char* kRestoredDetail = "Task was restored after app restart and returned to queue.";

// Pure but for the clock (read once per task); takes no lock, never fails. The same tasks in the same order, each
// trimmed and normalised; tasks that were running or stopping go back to "queued".
std::vector<QueueTaskRecord> restore_queue_tasks(std::vector<QueueTaskRecord> tasks);

}  // namespace corvane::queue
