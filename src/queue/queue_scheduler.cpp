/*
 * Drives the queue from one loop: each cycle asks for a startable task, then either runs it to its
 * end or records why the first blocked one waits and sleeps until woken. A run passes through the
 * worker guard, the registration of its profiles, the worker call and the release of those
 * profiles, and its outcome is written to the queue before it is reported. Because a user can stop
 * the task during any blocking step, its stored status is checked again before the scheduler acts
 * on it. The boolean from run_queue_task decides whether the loop pauses.
 */
#include "queue/queue_scheduler.hpp"

#include <algorithm>
#include <thread>

#include "profiles/launch_options.hpp"
#include "queue/queue_events.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_run_inputs.hpp"
#include "queue/queue_tasks.hpp"
#include "queue/worker_flow_run.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/queue_state.hpp"
#include "state/registries.hpp"
#include "state/state_parts.hpp"
#include "worker/worker_guard.hpp"
#include "workflows/active_runs.hpp"

namespace corvane::queue {
namespace {

// The list event goes out first, then the task's detail, then the desktop note; callers pass the
// record as stored after the change, so all three tell of the same state.
void report(Emitter& emitter, WorkerState& state, const QueueTaskRecord& changed, const char* title, std::string body) {
  emit_queue_state_changed(emitter, state);
  emit_queue_task_detail(emitter, changed);
  emit_queue_desktop_notify(emitter, changed.id, changed.status, title, std::move(body));
}

// Stays silent when the status change itself failed, as there is then no new record to show. The
// error stored in the record is preferred to the passed text.
void report_failure(Emitter& emitter, WorkerState& state, const Result<QueueTaskRecord>& changed, const char* title,
                    const std::string& text) {
  if (!changed) return;
  report(emitter, state, *changed, title, changed->error.value_or(text));
}

// Returns false so that its caller can hand it straight on: nothing reached the worker, and the
// next cycle starts without a pause.
bool fail_before_worker(Emitter& emitter, WorkerState& state, const QueueTaskRecord& task, const std::string& text) {
  report_failure(emitter, state, fail_queue_task(state, task.id, text), "Queue task failed", text);
  return false;
}

// True while the task is still the scheduler's to run: a stop that came before the registration has already
// ended it, and the run's end must not overwrite that.
bool still_running(WorkerState& state, const std::string& id) {
  auto tasks = queue_part(state).queue_tasks.lock(lock_text::queue_tasks);
  // A lock that cannot be taken counts as no longer running, so the checks before the worker call
  // give the task up without writing to it.
  if (!tasks) return false;
  auto found = std::find_if((*tasks)->begin(), (*tasks)->end(), [&](const auto& t) { return t.id == id; });
  return found != (*tasks)->end() && is_running_status(found->status);
}

// Sends a task back to waiting with its profile label as the reason; reports it when something changed.
void delay_task(Emitter& emitter, WorkerState& state, const QueueTaskRecord& task) {
  const std::string reason = "Waiting because profile is busy: " + describe_task_profiles(task) + ".";
  auto changed = mark_queue_task_waiting(state, task.id, reason);
  // Two layers are tested: the outer one is a failed change, the inner one is empty when the task
  // is gone or already waits for this reason.
  if (changed && *changed) {
    const auto& waiting = **changed;
    report(emitter, state, waiting, "Queue task delayed",
           waiting.detail.value_or("Queue task returned to waiting state."));
  }
}

}  // namespace

bool run_queue_task(Emitter& emitter, WorkerState& state, const QueueTaskRecord& task,
                    const SchedulerOptions& options) {
  auto inputs = build_queue_task_run_inputs(settings_part(state), task);
  if (!inputs) return fail_before_worker(emitter, state, task, inputs.error());

  std::optional<BrowserLaunchOptions> launch;
  // Launch options are optional for the run: if they cannot be resolved, launch stays empty and
  // the run goes on without them.
  if (inputs->profile_id) {
    if (auto options = resolve_profile_launch_options(settings_part(state), inputs->profile_id))
      launch = std::move(*options);
  }

  // The worker may still be coming up (just after the start, or after a crash): wait for it rather than fail.
  auto worker = options.ensure_worker ? options.ensure_worker(state) : ensure_worker_healthy(state);
  if (!worker) {
    // Waiting for the worker can take long enough for the user to stop the task. In that case its
    // final status is already stored, and only the list is announced again.
    if (!still_running(state, task.id)) {
      emit_queue_state_changed(emitter, state);
      return true;
    }
    report_failure(emitter, state, fail_queue_task(state, task.id, worker.error()), "Queue task failed",
                   worker.error());
    return true;
  }

  // Registration claims the profiles and yields the stop flag and signal for the worker call. A
  // busy profile sends the task back to waiting; another error ends it.
  auto run = begin_active_run(session_part(state), inputs->profile_ids, {ActiveRunOwner::Kind::queue_task, task.id});
  if (!run) {
    if (!is_profile_busy_error(run.error())) return fail_before_worker(emitter, state, task, run.error());
    delay_task(emitter, state, task);
    return true;
  }

  // This check has to follow the registration. A stop that came earlier found no run to signal and
  // shows only in the status, while a later one reaches the run through its stop flag. Checking
  // before registering would leave a gap between the two.
  if (!still_running(state, task.id)) {
    (void)end_active_run(state, run->run_id);
    emit_queue_state_changed(emitter, state);
    return true;
  }

  // The call answers only once its connection is closed, so the profiles are freed after the worker let go.
  auto outcome = call_worker_run_flow(state, *inputs, launch, task.id, run->stop_flag, run->stop_signal);
  (void)end_active_run(state, run->run_id);

  // The result is moved into the record, and success is reported from the updated copy; if the
  // change fails, nothing is reported.
  if (outcome) {
    auto changed = finish_queue_task(state, task.id, true, std::nullopt, std::move(*outcome));
    if (changed) {
      report(emitter, state, *changed, "Queue task finished",
             changed->workflow_name + " completed successfully on " + describe_task_profiles(*changed) + ".");
    }
    return true;
  }
  // A worker that finds the profile busy (a browser of its own there) refuses the run: wait for a free turn.
  if (outcome.error() != kStoppedByUser && is_profile_busy_error(outcome.error()) && still_running(state, task.id)) {
    delay_task(emitter, state, task);
    return true;
  }
  auto changed = fail_queue_task(state, task.id, outcome.error());
  // The title follows the stored status, because fail_queue_task is what tells a user's stop from
  // a failure by the exact text.
  const bool stopped = changed && changed->status == kStatusStopped;
  report_failure(emitter, state, changed, stopped ? "Queue task stopped" : "Queue task failed", outcome.error());
  return true;
}

// Works from a snapshot of the queue, so the list is not locked while reasons are built. Reads
// that fail count as nothing held, no active profile or no running workflow, which at worst leaves
// a reason out.
void note_queue_wait_reason(Emitter& emitter, WorkerState& state) {
  SessionState& session = session_part(state);
  auto snapshot = snapshot_queue(state);
  if (!snapshot) return;
  std::vector<std::string> held = list_active_workflow_runs(session).value_or(std::vector<std::string>{});
  std::optional<std::string> active;
  if (auto read = read_active_profile_id(settings_part(state))) active = *read;
  const bool unfixed = has_running_workflow(session).value_or(false);
  // A profile is busy when its browser is open or when an active run holds it.
  auto busy = [&](const std::string& id) {
    const auto& open = snapshot->open_browser_profile_ids;
    return std::find(open.begin(), open.end(), id) != open.end() ||
           std::find(held.begin(), held.end(), id) != held.end();
  };

  for (const auto& task : snapshot->items) {
    if (!is_waiting_status(task.status)) continue;
    std::vector<std::string> profiles = task.profile_ids;
    // A task without profiles would run on the active one, so that one is tested in its place.
    if (profiles.empty() && active) profiles.push_back(*active);
    std::vector<std::string> busy_labels;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      if (!busy(profiles[i])) continue;
      // Names belong to the task's own ids by position. With ids [p1, p2], names [Work] and both
      // busy, the text is "Work, p2"; a borrowed active profile is shown by its id.
      const bool own = i < task.profile_ids.size();
      busy_labels.push_back(own && i < task.profile_names.size() ? task.profile_names[i] : profiles[i]);
    }
    // With no busy profile and no running workflow this task is not what blocks the queue, so the
    // search moves on.
    if (!unfixed && busy_labels.empty()) continue;
    std::string text;
    if (!busy_labels.empty()) {
      for (std::size_t i = 0; i < busy_labels.size(); ++i) text += (i ? ", " : "") + busy_labels[i];
    } else {
      text = "another workflow without a fixed profile";
    }
    auto changed = mark_queue_task_waiting(state, task.id, "Waiting because profile is busy: " + text + ".");
    if (changed && *changed) emit_queue_state_changed(emitter, state);
    // Ends at the first blocked task even if its reason was unchanged, so later tasks keep the
    // detail they had.
    return;
  }
}

void run_queue_scheduler_cycle(Emitter& emitter, WorkerState& state, const SchedulerOptions& options) {
  QueueState& queue = queue_part(state);
  // Announced before the look, so a wake-up between the look and the wait is not lost.
  const WakeSignal::Ticket ticket = queue.scheduler_notify->announce();
  auto next = start_next_queue_task(state);
  // The pause keeps a lasting error, such as a failing lock, from spinning the loop and flooding
  // the user with notes.
  if (!next) {
    emit_queue_notify_text(emitter, std::nullopt, "error", "Queue scheduler error", next.error());
    std::this_thread::sleep_for(options.after_error);
    return;
  }
  // The ticket taken above makes the wait return at once if a task was added while the reason was
  // being worked out.
  if (!*next) {
    note_queue_wait_reason(emitter, state);
    queue.scheduler_notify->wait(ticket);
    return;
  }
  const QueueTaskRecord& task = **next;
  emit_queue_state_changed(emitter, state);
  emit_queue_task_detail(emitter, task);
  emit_queue_notify_text(emitter, task.id, "running", "Queue started running",
                         task.workflow_name + " is now running on " + describe_task_profiles(task) + ".");
  // This call blocks for the whole run, which is why one loop means one task at a time.
  if (run_queue_task(emitter, state, task, options)) std::this_thread::sleep_for(options.after_run);
}

// The options are held by value, so they last as long as the loop does.
void run_queue_scheduler(Emitter& emitter, WorkerState& state, SchedulerOptions options) {
  for (;;) run_queue_scheduler_cycle(emitter, state, options);
}

}  // namespace corvane::queue
