#pragma once
// The queue part of the shared state: the task list, the number the next task id takes, and the scheduler's
// wake-up signal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/guarded.hpp"
#include "base/wake_signal.hpp"
#include "state/lock_texts.hpp"
#include "types/queue_records.hpp"

namespace corvane {

// Locks: queue_tasks is Guarded (held alone, never across save_settings); the counter is atomic; the wake-up
// signal has its own lock.
struct QueueState {
  Guarded<std::vector<QueueTaskRecord>> queue_tasks;  // lock_text::queue_tasks, in queue order
  std::atomic<std::uint64_t> queue_task_counter{1};   // fetch_add(1) gives the next number (mint_queue_task_id)
  // Wakes the queue scheduler: announce, check, then wait; a wake with nobody announced is not kept.
  std::shared_ptr<WakeSignal> scheduler_notify = std::make_shared<WakeSignal>();
};

}  // namespace corvane
