/*
 * Wakes the scheduler, then builds a queue snapshot for the window in steps: copy the tasks, trim
 * the copy, add the open profiles, emit.
 */
#include "profiles/browser_notice.hpp"

#include <cstdio>

#include "base/emitter.hpp"
#include "state/lock_texts.hpp"
#include "state/queue_state.hpp"
#include "state/registries.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"

namespace corvane {

void notify_browser_sessions_changed(WorkerState& state, Emitter& emitter) {
  QueueState& queue = queue_part(state);
  // Comes before the lock, so waiters wake even when the snapshot is given up below.
  queue.scheduler_notify->notify_waiters();
  QueueSnapshot snapshot;
  {
    auto held = queue.queue_tasks.lock(lock_text::queue_tasks);
    if (!held) return;
    // Copies the tasks so that trimming and emitting run after the lock is released.
    snapshot.items = **held;
  }
  for (auto& task : snapshot.items) {
    task.logs.clear();
    // The first running or stopping task wins; later ones leave the id alone.
    if (!snapshot.running_task_id && (task.status == "running" || task.status == "stopping")) {
      snapshot.running_task_id = task.id;
    }
  }
  auto open = list_browser_session_profile_ids(session_part(state));
  if (!open) return;
  snapshot.open_browser_profile_ids = std::move(*open);
  if (auto sent = emitter.emit("queue-state-changed", json::write(snapshot)); !sent) {
    std::fprintf(stderr, "Failed to emit queue-state-changed: %s\n", sent.error().c_str());
  }
}

}  // namespace corvane
