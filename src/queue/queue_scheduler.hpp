#pragma once
// The queue scheduler: one long-lived loop that runs the queued tasks one at a time on free profiles.

#include <chrono>
#include <functional>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "types/queue_records.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::queue {

inline constexpr std::chrono::milliseconds kErrorPause{1000};
inline constexpr std::chrono::milliseconds kAfterRunPause{500};

// Blocks until the worker answers, launching it when needed; an error text when it cannot be brought up.
using WorkerGuard = std::function<Status(WorkerState&)>;

// Pauses between cycles and the worker guard; tests shorten the pauses and replace the guard.
struct SchedulerOptions {
  std::chrono::milliseconds after_error = kErrorPause;
  std::chrono::milliseconds after_run = kAfterRunPause;
  WorkerGuard ensure_worker;  // empty: ensure_worker_healthy
};

// Any thread; blocks while the worker comes up and for the task's whole run on it. Asks the worker guard,
// registers the task's profiles, runs its flow, frees them once the worker call is closed, and records and
// reports the outcome; a worker that answers the profile is busy sends the task back to waiting. True when the
// scheduler is to pause before the next cycle.
bool run_queue_task(Emitter& emitter, WorkerState& state, const QueueTaskRecord& task,
                    const SchedulerOptions& options = {});

// Any thread. When no task may start: gives the first blocked task its wait reason (emitting only on a change).
void note_queue_wait_reason(Emitter& emitter, WorkerState& state);

// One cycle: start and run a task, or note why none may start and wait for the wake-up signal.
void run_queue_scheduler_cycle(Emitter& emitter, WorkerState& state, const SchedulerOptions& options);

// Its own thread; never returns. The emitter and the state live until the process exits.
[[noreturn]] void run_queue_scheduler(Emitter& emitter, WorkerState& state, SchedulerOptions options = {});

}  // namespace corvane::queue
