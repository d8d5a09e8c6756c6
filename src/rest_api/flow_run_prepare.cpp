#include "rest_api/flow_run_prepare.hpp"

#include "base/clock.hpp"
#include "profiles/profile_ops.hpp"
#include "rest_api/request_body.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {

std::expected<PreparedRun, RunRefusal> prepare_flow_run(WorkerState& state, const std::string& flow_id,
                                                        const FlowRunApiRequest& request, std::string_view prefix,
                                                        const char* invalid_id_text) {
  if (!is_valid_flow_id(flow_id)) return std::unexpected(RunRefusal{400, invalid_id_text});
  auto flow = load_flow_file(state, flow_id);
  if (!flow) return std::unexpected(std::move(flow.error()));
  if (auto healthy = ensure_worker_healthy(state); !healthy) {
    return std::unexpected(RunRefusal{503, std::move(healthy.error())});
  }
  PreparedRun run;
  run.run_id = std::string(prefix) + flow_id + "_" + std::to_string(now_unix_ms());
  WorkerRunInputs inputs;
  inputs.profile_id = request.profile_id;
  inputs.vars = request.inputs;
  if (request.options) inputs.keep_tab = request.options->keep_tab;
  run.body = build_worker_run_body(state, std::move(*flow), run.run_id, inputs);
  return run;
}

std::expected<FlowRunApiRequest, HttpResponse> read_flow_run_request(const HttpRequest& request) {
  auto body = read_json_body<FlowRunApiRequest>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!body->profile_id) body->profile_id = camel_profile_id(request);
  return std::move(*body);
}

}  // namespace corvane
