/*
 * Builds a copy of the queue for the window and sends it, single tasks and notices through the
 * emitter. The snapshot joins the task list with the profiles that have open browser sessions,
 * reading one after the other so the two locks are not nested. Emitting is best effort: the
 * senders return nothing, so a failure cannot undo the queue change that led to it.
 */
#include "queue/queue_events.hpp"

#include <cstdio>

#include "queue/queue_tasks.hpp"
#include "state/lock_texts.hpp"
#include "state/queue_state.hpp"
#include "state/registries.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"

namespace corvane::queue {

Result<QueueSnapshot> snapshot_queue(WorkerState& state) {
  QueueSnapshot snapshot;
  {
    auto tasks = queue_part(state).queue_tasks.lock(lock_text::queue_tasks);
    if (!tasks) return fail(tasks.error());
    snapshot.items = **tasks;
  }
  for (const auto& task : snapshot.items) {
    // The first running task in list order is reported, even if several run at once; with none,
    // the id stays unset.
    if (is_running_status(task.status)) {
      snapshot.running_task_id = task.id;
      break;
    }
  }
  auto open = list_browser_session_profile_ids(session_part(state));
  if (!open) return fail(open.error());
  snapshot.open_browser_profile_ids = std::move(*open);
  return snapshot;
}

Result<QueueSnapshot> snapshot_queue_for_ui(WorkerState& state) {
  auto snapshot = snapshot_queue(state);
  if (!snapshot) return snapshot;
  // Works on the snapshot's own copies, so the stored tasks keep their logs.
  for (auto& item : snapshot->items) item.logs.clear();
  return snapshot;
}

void emit_queue_state_changed(Emitter& emitter, WorkerState& state) {
  auto snapshot = snapshot_queue_for_ui(state);
  // Without a snapshot there is nothing to send, and the event is skipped without a message.
  if (!snapshot) return;
  if (auto sent = emitter.emit(kQueueStateChanged, json::write(*snapshot)); !sent) {
    std::fprintf(stderr, "Failed to emit queue-state-changed: %s\n", sent.error().c_str());
  }
}

void emit_queue_task_detail(Emitter& emitter, const QueueTaskRecord& task) {
  if (auto sent = emitter.emit(kQueueTaskDetail, json::write(task)); !sent) {
    std::fprintf(stderr, "Failed to emit queue-task-detail: %s\n", sent.error().c_str());
  }
}

void emit_queue_desktop_notify(Emitter& emitter, std::optional<std::string> task_id, std::string status,
                               std::string title, std::string body) {
  QueueDesktopNotification notice{std::move(task_id), std::move(status), std::move(title), std::move(body)};
  (void)emitter.emit(kQueueDesktopNotify, json::write(notice));
}

}  // namespace corvane::queue
