// The window's queue commands: argument decoding, one queue operation, then the queue events on success.

#include "queue/commands.hpp"

#include "queue/queue_events.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_tasks.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Shared by adding and updating, so both take the same complete request under the key "request".
Result<SaveQueueTaskRequest> request_arg(const CommandCall& call) {
  return arg_record<SaveQueueTaskRequest>(
      call, "request", [](const nlohmann::json& v) { return json::read_value<SaveQueueTaskRequest>(v); });
}

// On success: queue-state-changed, then the answer.
template <class T>
CommandAnswer changed_answer(AppHandle& app, WorkerState& state, const Result<T>& value) {
  // A failed operation returns here, so the window gets the error and no event.
  if (!value) return fail(value.error());
  queue::emit_queue_state_changed(app, state);
  return json::write(*value);
}

// On success: queue-state-changed, a notice built from the returned task, then the task.
template <class Body>
CommandAnswer noticed_answer(AppHandle& app, WorkerState& state, const Result<QueueTaskRecord>& task, const char* title,
                             Body&& body) {
  // Nothing is announced for a failed operation. On success the state event goes out before the
  // notice, so the window is sent the new list first.
  if (!task) return fail(task.error());
  queue::emit_queue_state_changed(app, state);
  // The title is fixed per command, while body is called with the task as the operation returned
  // it, so it can quote the resulting status.
  queue::emit_queue_desktop_notify(app, task->id, task->status, title, body(*task));
  return json::write(*task);
}

CommandAnswer get_queue_snapshot(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // This form carries the tasks with emptied logs; get_queue_task_detail is the command that asks
  // for a single task without that clearing.
  return record_answer(queue::snapshot_queue_for_ui(**state));
}

CommandAnswer get_queue_task_detail(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  // Needs just the queue part of the state, and sends no event because nothing changes.
  return record_answer(queue::find_queue_task(queue_part(**state), *id));
}

CommandAnswer add_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(request, request_arg(call));
  CORVANE_ARG(state, worker_state(app, call));
  // The request is moved into the operation and must not be read afterwards. The operation
  // finishes before changed_answer runs, so the snapshot it emits already reflects the insertion.
  return changed_answer(app, **state, queue::insert_queue_task(**state, std::move(*request)));
}

CommandAnswer update_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(request, request_arg(call));
  CORVANE_ARG(state, worker_state(app, call));
  // The request is a full replacement record, not a set of optional changes as in the profile and
  // proxy edits.
  return changed_answer(app, **state, queue::replace_queue_task(**state, *id, std::move(*request)));
}

// Written out instead of using changed_answer because the answer is a bare JSON boolean. A result
// of false is still a success, so the state event is sent in that case too.
CommandAnswer delete_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  auto removed = queue::remove_queue_task(**state, *id);
  if (!removed) return fail(removed.error());
  queue::emit_queue_state_changed(app, **state);
  return std::string(*removed ? "true" : "false");
}

CommandAnswer move_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(index, arg_unsigned(call, "newIndex"));
  CORVANE_ARG(state, worker_state(app, call));
  // The new index is handed on without a range check here.
  return changed_answer(app, **state, queue::reorder_queue_task(**state, *id, *index));
}

CommandAnswer stop_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  // The body quotes the status because it varies: a waiting task is stopped at once, while one
  // with a live run is only marked as stopping.
  return noticed_answer(app, **state, queue::request_queue_task_stop(**state, *id), "Queue task stop requested",
                        [](const QueueTaskRecord& t) { return t.workflow_name + " is " + t.status; });
}

CommandAnswer retry_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  // The returned task is the new one, so the notice carries the new id and not the id the window
  // passed in.
  return noticed_answer(app, **state, queue::create_retry_task(**state, *id), "Queue task retried",
                        [](const QueueTaskRecord& t) { return t.workflow_name + " was queued again."; });
}

CommandAnswer retry_failed_only_queue_task(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  return noticed_answer(
      app, **state, queue::create_retry_task(**state, *id), "Failed queue items retried",
      [](const QueueTaskRecord& t) { return "Failed items from " + t.workflow_name + " were queued again."; });
}

}  // namespace

// The handlers above are local to this source, so a command can be reached only through its row
// here. The text in a row is the name the command is called by, and changing it breaks callers
// that use the old one.
std::vector<CommandRow> queue_command_rows() {
  return {
      {"get_queue_snapshot", CommandMode::main, get_queue_snapshot},
      {"get_queue_task_detail", CommandMode::main, get_queue_task_detail},
      {"add_queue_task", CommandMode::main, add_queue_task},
      {"update_queue_task", CommandMode::main, update_queue_task},
      {"delete_queue_task", CommandMode::main, delete_queue_task},
      {"move_queue_task", CommandMode::main, move_queue_task},
      {"stop_queue_task", CommandMode::main, stop_queue_task},
      {"retry_queue_task", CommandMode::main, retry_queue_task},
      {"retry_failed_only_queue_task", CommandMode::main, retry_failed_only_queue_task},
  };
}

}  // namespace corvane
