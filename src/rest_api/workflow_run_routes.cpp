/*
 * Creates, lists, reads and stops the workflow runs held in the REST API state. Both creating
 * routes go through read_run_request first, so a bad body or an unknown workflow is refused before
 * a run is recorded. Results then pass through `answer`, which writes the record with the route's
 * status or picks an error response from the message.
 */
#include "rest_api/workflow_run_routes.hpp"

#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/workflow_runs.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"
#include "types/rest_api_records.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

// Both the sync and the queue route record this prompt count.
constexpr std::uint64_t kRunPromptCount = 1;

template <class T>
HttpResponse answer(int status, const Result<T>& value) {
  if (!value) return error_response_for_message(value.error());
  return json_response(status, json::write(*value));
}

// The body, then the workflow's existence, in that order; the refusal to answer when either fails.
std::expected<RestWorkflowRunRequest, HttpResponse> read_run_request(const RestContext& context,
                                                                     const HttpRequest& request) {
  auto body = read_json_body<RestWorkflowRunRequest>(request);
  if (!body) return body;
  // Only the existence matters; the workflow found is dropped. With a bad body and an unknown id
  // together, the client sees the body's error.
  if (auto workflow = find_workflow(settings_part(*context.worker), request.params.at("id")); !workflow) {
    return std::unexpected(error_response_for_message(workflow.error()));
  }
  return body;
}

}  // namespace

// Records a run, ends it at once with kSyncWorkflowUnsupported and reads it back. The client
// therefore gets 200 with the run's record, not an error status, and has to look inside the record
// for the outcome.
HttpResponse rest_run_workflow_sync(const RestContext& context, const HttpRequest& request) {
  auto body = read_run_request(context, request);
  if (!body) return body.error();
  auto id = create_sync_workflow_run(*context.api, request.params.at("id"), body->profile_id, kRunPromptCount,
                                     serialize_rest_workflow_run_request(*body));
  if (!id) return error_response_for_message(id.error());
  (void)finish_rest_workflow_run(*context.api, *id, kSyncWorkflowUnsupported);
  // Creation gave only the id, so the record is read after the finish in order to show the ended
  // state.
  return answer(200, get_rest_workflow_run(*context.api, *id));
}

HttpResponse rest_queue_workflow(const RestContext& context, const HttpRequest& request) {
  auto body = read_run_request(context, request);
  if (!body) return body.error();
  // 202 says the run is accepted, not done: the answer is the record as it was created.
  return answer(202, create_queued_workflow_run(*context.api, request.params.at("id"), body->profile_id,
                                                kRunPromptCount, serialize_rest_workflow_run_request(*body)));
}

HttpResponse rest_list_workflow_runs(const RestContext& context, const HttpRequest&) {
  return answer(200, list_rest_workflow_runs(*context.api));
}

HttpResponse rest_get_workflow_run(const RestContext& context, const HttpRequest& request) {
  return answer(200, get_rest_workflow_run(*context.api, request.params.at("run_id")));
}

HttpResponse rest_stop_workflow_run(const RestContext& context, const HttpRequest& request) {
  return answer(200, stop_rest_workflow_run(*context.api, *context.worker, request.params.at("run_id")));
}

std::vector<RouteRow> workflow_run_routes() {
  // `:id` names a workflow and `:run_id` a run. The handlers read these exact names with
  // params.at, so a renamed placeholder must be changed in both places.
  const auto m = RouteGroup::management;
  return {
      {"POST", "/api/v1/workflows/:id/run-sync", m, BodyKind::json, rest_run_workflow_sync},
      {"POST", "/api/v1/workflows/:id/queue", m, BodyKind::json, rest_queue_workflow},
      {"GET", "/api/v1/workflow-runs", m, BodyKind::none, rest_list_workflow_runs},
      {"GET", "/api/v1/workflow-runs/:run_id", m, BodyKind::none, rest_get_workflow_run},
      {"POST", "/api/v1/workflow-runs/:run_id/stop", m, BodyKind::none, rest_stop_workflow_run},
  };
}

}  // namespace corvane
