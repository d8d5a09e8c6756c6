#pragma once
// The flow run and stream routes: POST /api/v1/flows/:id/run answers one FlowRunResponse when the worker's
// stream has ended; POST /api/v1/flows/:id/stream answers a chat-completion chunk stream at once.

#include <memory>
#include <string>

#include "rest_api/http_types.hpp"
#include "rest_api/run_requests.hpp"

namespace corvane {

struct WorkerState;

// Any thread; blocks for the whole run, without a time limit. 200 with FlowRunResponse, or a fixed-status error.
HttpResponse run_flow_sync(WorkerState& state, const std::string& flow_id, const FlowRunApiRequest& request);

}  // namespace corvane
