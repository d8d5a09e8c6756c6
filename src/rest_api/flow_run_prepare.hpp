#pragma once
// Preparing a run of the run and stream routes: id rule, flow file, worker gate, run id and the run request.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/http_types.hpp"
#include "rest_api/run_requests.hpp"

namespace corvane {

struct PreparedRun {
  std::string run_id;
  nlohmann::json body;
  // Holds `run_id` taken while the run lasts: keep it until the worker's stream has ended.
  std::shared_ptr<void> id_claim;
};

// Any thread. Takes `base` for a run, or `base` + "_" + a count from 2 up while that id is taken; the id is free
// again when the answered claim is dropped.
std::pair<std::string, std::shared_ptr<void>> claim_run_id(const std::string& base);

// Any thread; blocks on the disk and on the worker guard. The run `prefix` + id + "_" + milliseconds (with a
// suffix when another run holds it, see claim_run_id), or the
// refusal: 400 `invalid_id_text`, 404/500 of the flow file, 503 with the guard's text.
std::expected<PreparedRun, RunRefusal> prepare_flow_run(WorkerState& state, const std::string& flow_id,
                                                        const FlowRunApiRequest& request, std::string_view prefix,
                                                        const char* invalid_id_text);

// Pure. The route's body as FlowRunApiRequest, "profileId" taken when "profile_id" is absent and the boolean
// "options.headless" taken; other keys (a "vars" meant for the simple run among them) are skipped; or the refusal.
std::expected<FlowRunApiRequest, HttpResponse> read_flow_run_request(const HttpRequest& request);

}  // namespace corvane
