#pragma once
// The queue snapshot and the three queue events of the window.

#include <optional>
#include <string>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "types/queue_records.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::queue {

inline constexpr const char* kQueueStateChanged = "queue-state-changed";
inline constexpr const char* kQueueTaskDetail = "queue-task-detail";
inline constexpr const char* kQueueDesktopNotify = "queue-desktop-notify";

// Any thread; the queue lock, released, then the browser-sessions lock. Every task whole.
Result<QueueSnapshot> snapshot_queue(WorkerState& state);

// Any thread. As snapshot_queue with every task's logs emptied.
Result<QueueSnapshot> snapshot_queue_for_ui(WorkerState& state);

// Any thread; never fails. Sends the window form; a refused emission goes to stderr.
void emit_queue_state_changed(Emitter& emitter, WorkerState& state);

// Any thread. Sends one task with its logs; a refused emission goes to stderr.
void emit_queue_task_detail(Emitter& emitter, const QueueTaskRecord& task);

// Any thread. Sends a notice; a refused emission is dropped.
void emit_queue_desktop_notify(Emitter& emitter, std::optional<std::string> task_id, std::string status,
                               std::string title, std::string body);

// Any thread. The same notice for fixed status and title texts.
inline void emit_queue_notify_text(Emitter& emitter, std::optional<std::string> task_id, const char* status,
                                   const char* title, std::string body) {
  emit_queue_desktop_notify(emitter, std::move(task_id), status, title, std::move(body));
}

}  // namespace corvane::queue
