#pragma once
// The queue scheduler: one long-lived loop that runs the queued tasks one at a time on free profiles.

#include <chrono>

#include "base/emitter.hpp"
#include "types/queue_records.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::queue {

inline constexpr std::chrono::milliseconds kErrorPause{1000};
inline constexpr std::chrono::milliseconds kAfterRunPause{500};

// Pauses between cycles; tests shorten them.
struct SchedulerPauses {
  std::chrono::milliseconds after_error = kErrorPause;
  std::chrono::milliseconds after_run = kAfterRunPause;
};

// Any thread; blocks for the task's whole run on the worker. Registers the task's profiles, runs its flow,
// frees them and records and reports the outcome. True when the scheduler is to pause before the next cycle.
bool run_queue_task(Emitter& emitter, WorkerState& state, const QueueTaskRecord& task);

// Any thread. When no task may start: gives the first blocked task its wait reason (emitting only on a change).
void note_queue_wait_reason(Emitter& emitter, WorkerState& state);

// One cycle: start and run a task, or note why none may start and wait for the wake-up signal.
void run_queue_scheduler_cycle(Emitter& emitter, WorkerState& state, const SchedulerPauses& pauses);

// Its own thread; never returns. The emitter and the state live until the process exits.
[[noreturn]] void run_queue_scheduler(Emitter& emitter, WorkerState& state, SchedulerPauses pauses = {});

}  // namespace corvane::queue
