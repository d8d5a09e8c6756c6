/*
 * Lists, finds and saves workflow definitions over HTTP. Each handler passes the Result of the
 * registry or the save to `answer`, which writes the value as JSON with 200 or picks an error
 * response from the message.
 */
#include "rest_api/workflow_routes.hpp"

#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"
#include "types/workflow_records.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_save.hpp"

namespace corvane {
namespace {

template <class T>
HttpResponse answer(const Result<T>& value) {
  if (!value) return error_response_for_message(value.error());
  return json_response(200, json::write(*value));
}

}  // namespace

HttpResponse rest_list_workflows(const RestContext& context, const HttpRequest&) {
  return answer(list_workflow_definitions(settings_part(*context.worker)));
}

HttpResponse rest_get_workflow(const RestContext& context, const HttpRequest& request) {
  return answer(find_workflow(settings_part(*context.worker), request.params.at("id")));
}

HttpResponse rest_save_workflow(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<SaveWorkflowRequest>(request);
  // The error is already a full HttpResponse, so it is returned as it is and does not go through
  // `answer`.
  if (!body) return body.error();
  return answer(save_workflow_definition(*context.worker, *body));
}

std::vector<RouteRow> workflow_routes() {
  // The save is the one route here declared with a JSON body.
  const auto m = RouteGroup::management;
  return {
      {"GET", "/api/v1/workflows", m, BodyKind::none, rest_list_workflows},
      {"POST", "/api/v1/workflows", m, BodyKind::json, rest_save_workflow},
      {"GET", "/api/v1/workflows/:id", m, BodyKind::none, rest_get_workflow},
  };
}

}  // namespace corvane
