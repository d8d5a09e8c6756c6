#pragma once
// The flow run and stream routes: POST /api/v1/flows/:id/run answers one FlowRunResponse when the worker's
// stream has ended; POST /api/v1/flows/:id/stream answers a chat-completion chunk stream at once.

#include <memory>
#include <string>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/http_types.hpp"
#include "rest_api/run_requests.hpp"

namespace corvane {

struct WorkerState;

// Any thread; blocks until the worker has answered the run's head or the client has gone (`gone`). A fixed-status
// error, or 200 whose body (one FlowRunResponse, after a space per kClientProbeInterval of waiting) is written when
// the run has ended; the run has no time limit. A client that goes before the end stops the worker's run.
HttpResponse run_flow_sync(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                           const FlowRunApiRequest& request, ClientGoneFlag gone = nullptr);

}  // namespace corvane
