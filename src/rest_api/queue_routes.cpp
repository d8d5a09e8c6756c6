#include "rest_api/queue_routes.hpp"

#include "queue/queue_events.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_tasks.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/streamed_json.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"
#include "types/queue_records.hpp"

namespace corvane {
namespace {

Emitter& events(const RestContext& context) { return rest_window_events(*context.api); }

// On success: queue-state-changed, then 200 with the value.
template <class T>
HttpResponse changed(const RestContext& context, const Result<T>& value) {
  if (!value) return error_response_for_message(value.error());
  queue::emit_queue_state_changed(events(context), *context.worker);
  return json_response(200, json::write(*value));
}

// On success: queue-state-changed, the notice built from the task, then 200 with the task.
template <class Body>
HttpResponse noticed(const RestContext& context, const Result<QueueTaskRecord>& task, const char* title, Body body) {
  if (!task) return error_response_for_message(task.error());
  queue::emit_queue_state_changed(events(context), *context.worker);
  queue::emit_queue_desktop_notify(events(context), task->id, task->status, title, body(*task));
  return json_response(200, json::write(*task));
}

}  // namespace

HttpResponse rest_get_queue_snapshot(const RestContext& context, const HttpRequest&) {
  auto snapshot = queue::snapshot_queue(*context.worker);
  if (!snapshot) return error_response_for_message(snapshot.error());
  return streamed_json_response(200, std::move(*snapshot));
}

HttpResponse rest_list_queue_tasks(const RestContext& context, const HttpRequest&) {
  auto snapshot = queue::snapshot_queue(*context.worker);
  if (!snapshot) return error_response_for_message(snapshot.error());
  return streamed_json_response(200, std::move(snapshot->items));
}

HttpResponse rest_create_queue_task(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<SaveQueueTaskRequest>(request);
  if (!body) return body.error();
  return changed(context, queue::insert_queue_task(*context.worker, std::move(*body)));
}

HttpResponse rest_get_queue_task(const RestContext& context, const HttpRequest& request) {
  auto task = queue::find_queue_task(queue_part(*context.worker), request.params.at("id"));
  if (!task) return error_response_for_message(task.error());
  return json_response(200, json::write(*task));
}

HttpResponse rest_update_queue_task(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<SaveQueueTaskRequest>(request);
  if (!body) return body.error();
  return changed(context, queue::replace_queue_task(*context.worker, request.params.at("id"), std::move(*body)));
}

HttpResponse rest_delete_queue_task(const RestContext& context, const HttpRequest& request) {
  auto removed = queue::remove_queue_task(*context.worker, request.params.at("id"));
  if (!removed) return error_response_for_message(removed.error());
  queue::emit_queue_state_changed(events(context), *context.worker);
  return json_response(200, *removed ? R"({"ok":true})" : R"({"ok":false})");
}

HttpResponse rest_reorder_queue_task(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<QueueTaskMoveRequest>(request);
  if (!body) return body.error();
  return changed(context, queue::reorder_queue_task(*context.worker, request.params.at("id"), body->new_index));
}

HttpResponse rest_stop_queue_task(const RestContext& context, const HttpRequest& request) {
  return noticed(context, queue::request_queue_task_stop(*context.worker, request.params.at("id")),
                 "Queue task stop requested",
                 [](const QueueTaskRecord& t) { return t.workflow_name + " is " + t.status; });
}

HttpResponse rest_retry_queue_task(const RestContext& context, const HttpRequest& request) {
  return noticed(context, queue::create_retry_task(*context.worker, request.params.at("id")), "Queue task retried",
                 [](const QueueTaskRecord& t) { return t.workflow_name + " was queued again."; });
}

HttpResponse rest_retry_failed_queue_task(const RestContext& context, const HttpRequest& request) {
  return noticed(
      context, queue::create_retry_task(*context.worker, request.params.at("id")), "Failed queue items retried",
      [](const QueueTaskRecord& t) { return "Failed items from " + t.workflow_name + " were queued again."; });
}

std::vector<RouteRow> queue_routes() {
  const auto m = RouteGroup::management;
  return {
      {"GET", "/api/v1/queue/snapshot", m, BodyKind::none, rest_get_queue_snapshot},
      {"GET", "/api/v1/queue/tasks", m, BodyKind::none, rest_list_queue_tasks},
      {"POST", "/api/v1/queue/tasks", m, BodyKind::json, rest_create_queue_task},
      {"GET", "/api/v1/queue/tasks/:id", m, BodyKind::none, rest_get_queue_task},
      {"PUT", "/api/v1/queue/tasks/:id", m, BodyKind::json, rest_update_queue_task},
      {"DELETE", "/api/v1/queue/tasks/:id", m, BodyKind::none, rest_delete_queue_task},
      {"POST", "/api/v1/queue/tasks/:id/reorder", m, BodyKind::json, rest_reorder_queue_task},
      {"POST", "/api/v1/queue/tasks/:id/stop", m, BodyKind::none, rest_stop_queue_task},
      {"POST", "/api/v1/queue/tasks/:id/retry", m, BodyKind::none, rest_retry_queue_task},
      {"POST", "/api/v1/queue/tasks/:id/retry-failed", m, BodyKind::none, rest_retry_failed_queue_task},
  };
}

}  // namespace corvane
