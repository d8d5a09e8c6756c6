#include "rest_api/run_routes.hpp"

#include <chrono>

#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_prepare.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/run_stream.hpp"
#include "types/json/json.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

HttpResponse run_flow_sync(WorkerState& state, const std::string& flow_id, const FlowRunApiRequest& request) {
  auto prepared = prepare_flow_run(state, flow_id, request, "api_", kInvalidFlowIdLong);
  if (!prepared) return make_error_response(prepared.error().status, std::move(prepared.error().text));
  FlowRunFold fold;
  const auto start = std::chrono::steady_clock::now();
  auto end = post_worker_run(state, prepared->body, {}, [&](const nlohmann::json& event) {
    fold.apply(event);
    return true;
  });
  if (!end) return make_error_response(502, std::move(end.error()));
  if (end->stream_error) fold.error = std::move(end->stream_error);
  FlowRunResponse answer;
  answer.run_id = std::move(prepared->run_id);
  answer.flow_id = flow_id;
  answer.status = fold.success ? "completed" : "error";
  answer.success = fold.success;
  answer.output = std::move(fold.output);
  answer.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  answer.error = std::move(fold.error);
  return json_response(200, json::write(answer));
}

namespace {

HttpResponse rest_run_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_flow_run_request(request);
  if (!body) return std::move(body.error());
  return run_flow_sync(*context.worker, request.params.at("id"), *body);
}

HttpResponse rest_stream_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_flow_run_request(request);
  if (!body) return std::move(body.error());
  return start_flow_stream(context.worker, request.params.at("id"), *body);
}

}  // namespace

std::vector<RouteRow> run_routes() {
  return {
      {"POST", "/api/v1/flows/:id/run", RouteGroup::management, BodyKind::json, rest_run_flow},
      {"POST", "/api/v1/flows/:id/stream", RouteGroup::management, BodyKind::json, rest_stream_flow},
  };
}

}  // namespace corvane
