/*
 * Moves queue tasks through their states, making each change under the queue lock and saving the
 * settings after its release. start_next_queue_task marks a waiting task as running once its
 * profiles are free; finish_queue_task and fail_queue_task close it, and mark_queue_task_waiting
 * puts it back in the queue. A stop request closes a waiting task directly, or signals the active
 * runs the task owns. Stop and retry end by waking the waiters on scheduler_notify, as both can
 * alter what may start next.
 */
#include "queue/queue_lifecycle.hpp"

#include <algorithm>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "profiles/run_profiles.hpp"
#include "queue/queue_run_inputs.hpp"
#include "queue/queue_tasks.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/queue_state.hpp"
#include "state/registries.hpp"
#include "state/session_state.hpp"
#include "state/settings_file.hpp"
#include "state/state_parts.hpp"

namespace corvane::queue {
namespace {

// Applies `change` to the first task with the id under the queue lock, then saves. Answers the changed copy,
// none when `change` answered false, or the not-found text when `missing_is_error`.
template <class Change>
Result<std::optional<QueueTaskRecord>> change_task(WorkerState& state, const std::string& id, bool missing_is_error,
                                                   Change&& change) {
  QueueTaskRecord copy;
  {
    auto tasks = queue_part(state).queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    auto found = std::find_if((*tasks)->begin(), (*tasks)->end(), [&](const auto& t) { return t.id == id; });
    if (found == (*tasks)->end()) {
      if (missing_is_error) return fail("Queue task not found: " + id);
      return std::optional<QueueTaskRecord>{};
    }
    // A change that answers false must leave the task untouched, because this path skips the save.
    if (!change(*found)) return std::optional<QueueTaskRecord>{};
    copy = *found;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return std::optional<QueueTaskRecord>(std::move(copy));
}

// Only for change_task calls that treat a missing task as an error and whose change always answers
// true. Any other call could succeed with no task inside, and the second dereference would be
// invalid.
Result<QueueTaskRecord> required(Result<std::optional<QueueTaskRecord>> changed) {
  if (!changed) return fail(changed.error());
  return std::move(**changed);
}

}  // namespace

// Answers none when nothing can start now. The active profile, open sessions and active runs are
// gathered before the queue lock is taken, so the choice rests on that earlier reading.
Result<std::optional<QueueTaskRecord>> start_next_queue_task(WorkerState& state) {
  SessionState& session = session_part(state);
  auto active = read_active_profile_id(settings_part(state));
  if (!active) return fail(active.error());
  auto sessions = list_browser_session_profile_ids(session);
  if (!sessions) return fail(sessions.error());
  auto held = list_active_workflow_runs(session);
  if (!held) return fail(held.error());
  auto unfixed = has_running_workflow(session);
  if (!unfixed) return fail(unfixed.error());
  // A profile counts as busy if it has an open browser session or an active run. Duplicates do no
  // harm, as the list is only searched.
  std::vector<std::string> busy = std::move(*sessions);
  busy.insert(busy.end(), held->begin(), held->end());

  QueueTaskRecord copy;
  {
    auto tasks = queue_part(state).queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    // A true answer blocks every start, whatever profiles the waiting tasks want.
    if (*unfixed) return std::optional<QueueTaskRecord>{};
    QueueTaskRecord* chosen = nullptr;
    for (auto& task : **tasks) {
      if (!is_waiting_status(task.status)) continue;
      // The first free task wins, not simply the first waiting one. With active profile p1 and p1
      // busy, a task without own ids is passed over and a later task for p2 is chosen.
      if (profiles_are_free(task_run_profiles(task.profile_ids, *active), busy)) {
        chosen = &task;
        break;
      }
    }
    if (!chosen) return std::optional<QueueTaskRecord>{};
    chosen->status = kStatusRunning;
    chosen->started_at = now_unix_ms();
    // Clears what an earlier attempt may have left, so a running task shows no old end time, error
    // or result.
    chosen->finished_at.reset();
    chosen->error.reset();
    chosen->result.reset();
    push_task_log(*chosen, "info", "running", "Scheduler started this task.");
    copy = *chosen;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return std::optional<QueueTaskRecord>(std::move(copy));
}

Result<QueueTaskRecord> finish_queue_task(WorkerState& state, const std::string& id, bool success,
                                          std::optional<std::string> error, std::optional<nlohmann::json> result) {
  return required(change_task(state, id, true, [&](QueueTaskRecord& task) {
    task.status = success ? kStatusCompleted : kStatusError;
    task.finished_at = now_unix_ms();
    task.error = error;
    // Moving out of the captured result is fine because change_task calls the change at most once.
    task.result = std::move(result);
    if (success) {
      push_task_log(task, "info", "completed", "Task completed successfully.");
    } else {
      push_task_log(task, "warn", "completed", error.value_or("Task finished with an error."));
    }
    return true;
  }));
}

Result<QueueTaskRecord> fail_queue_task(WorkerState& state, const std::string& id, const std::string& error) {
  // The comparison is with the whole text, so a message that merely contains the stop text is
  // recorded as an error.
  const bool stopped = error == kStoppedByUser;
  return required(change_task(state, id, true, [&](QueueTaskRecord& task) {
    task.status = stopped ? kStatusStopped : kStatusError;
    task.finished_at = now_unix_ms();
    task.error = error;
    push_task_log(task, stopped ? "warn" : "error", stopped ? "stopped" : "failed", error);
    return true;
  }));
}

Result<std::optional<QueueTaskRecord>> mark_queue_task_waiting(WorkerState& state, const std::string& id,
                                                               const std::string& reason) {
  return change_task(state, id, false, [&](QueueTaskRecord& task) {
    // Repeating the same reason changes nothing and answers none, so a task that keeps waiting
    // does not gain a log line and a save on each attempt.
    if (task.status == kStatusQueued && task.detail == reason) return false;
    task.status = kStatusQueued;
    task.started_at.reset();
    task.finished_at.reset();
    task.error.reset();
    task.result.reset();
    push_task_log(task, "info", "queued", reason);
    return true;
  });
}

std::string describe_task_profiles(const QueueTaskRecord& task) {
  if (task.profile_ids.empty()) return "active profile";
  // Names are used only if there is one per id; otherwise the ids stand in. Three names A, B and C
  // give "3 profiles (A, B, ...)".
  const auto& names = task.profile_names.size() == task.profile_ids.size() ? task.profile_names : task.profile_ids;
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + ", " + names[1];
  return std::to_string(names.size()) + " profiles (" + names[0] + ", " + names[1] + ", ...)";
}

// Recognises busy errors by phrases in the text, ignoring case, so "Error: Profile is busy now"
// matches. Rewording such a message at its source would stop it from being recognised.
bool is_profile_busy_error(std::string_view text) {
  const std::string lower = ascii_lower(trimmed(text));
  return lower.find("prompt input is not ready") != std::string::npos ||
         lower.find("already running for profile") != std::string::npos ||
         lower.find("profile is busy") != std::string::npos;
}

// Answers whether the task owned any active run. The runs are copied under the lock and signalled
// after it is released; the copies still reach the shared flag and signal through their pointers.
Result<bool> signal_task_runs_to_stop(SessionState& state, const std::string& task_id) {
  std::vector<ActiveWorkflowRun> owned;
  {
    auto runs = state.active_workflow_runs.lock(lock_text::active_workflow_runs);
    if (!runs) return fail(runs.error());
    for (const auto& [run_id, run] : **runs) {
      if (run.owner.kind == ActiveRunOwner::Kind::queue_task && run.owner.id == task_id) owned.push_back(run);
    }
  }
  for (const auto& run : owned) {
    // The flag is set before the wake-up, so a waiter that wakes and checks it finds the stop
    // already requested.
    run.stop_flag->exchange(true, std::memory_order_seq_cst);
    run.stop_signal->notify_waiters();
  }
  return !owned.empty();
}

Result<QueueTaskRecord> request_queue_task_stop(WorkerState& state, const std::string& id) {
  QueueState& queue = queue_part(state);
  QueueTaskRecord copy;
  {
    auto tasks = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    auto found = std::find_if((*tasks)->begin(), (*tasks)->end(), [&](const auto& t) { return t.id == id; });
    if (found == (*tasks)->end()) return fail("Queue task not found: " + id);
    QueueTaskRecord& task = *found;
    // A task that has not started has no run to signal, so it is closed here at once.
    if (is_waiting_status(task.status)) {
      task.status = kStatusStopped;
      task.finished_at = now_unix_ms();
      task.error = "Task stopped before execution.";
      push_task_log(task, "warn", "stopped", "Task stopped before execution.");
    } else if (is_running_status(task.status)) {
      // Queue lock, then the active-run lock: the run cannot be recorded as ended before the task shows it.
      auto signalled = signal_task_runs_to_stop(session_part(state), id);
      if (!signalled) return fail(signalled.error());
      // With a live run the task is only marked as stopping, and its end is recorded later. With
      // none there is nothing to wait for, so it gets its final status and end time now.
      if (*signalled) {
        task.status = kStatusStopping;
      } else {
        task.status = kStatusStopped;
        task.finished_at = now_unix_ms();
        task.error = "Task stopped after worker finished.";
      }
      push_task_log(task, "warn", "stopping", "Stop requested for running queue task.");
    }
    // A task that is neither waiting nor running comes back unchanged, so stopping a finished task
    // is not an error.
    copy = task;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  queue.scheduler_notify->notify_waiters();
  return copy;
}

// The old task stays in the list as it was; the retry is a separate task with a new id, appended
// at the end.
Result<QueueTaskRecord> create_retry_task(WorkerState& state, const std::string& id) {
  QueueState& queue = queue_part(state);
  auto old = find_queue_task(queue, id);
  if (!old) return fail(old.error());
  if (old->status != kStatusStopped && old->status != kStatusError) {
    return fail("Only stopped or failed tasks can be retried.");
  }
  // The new task is rebuilt from the old one's request form, so it passes through build_queue_task
  // like a fresh request and does not inherit the old outcome.
  SaveQueueTaskRequest request = queue_task_to_request(*old);
  const std::uint64_t created_at = now_unix_ms();
  std::string new_id = next_queue_task_id(queue);
  auto task = build_queue_task(settings_part(state), std::move(new_id), created_at, std::move(request));
  if (!task) return fail(task.error());
  task->logs.push_back({created_at, "info", "retry", "Retried from queue task " + old->id + "."});
  {
    auto tasks = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    (*tasks)->push_back(*task);
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  // Comes after the push and the save, so a woken scheduler can already find the new task.
  queue.scheduler_notify->notify_waiters();
  return task;
}

}  // namespace corvane::queue
