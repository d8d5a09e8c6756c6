/*
 * Gives the flow operations their folders and a FlowWorker whose functions act on the application
 * state. The closures keep no address or client between calls: each call asks the state for the
 * address or builds a new client, so copies of a FlowWorker all work on the one state.
 */
#include "flows/flow_state.hpp"

#include "state/build_state.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane::flows {
namespace {

// Only a failed response becomes a failure; whatever status a response carries is passed on for
// the caller to judge.
Result<WorkerReply> as_reply(Result<platform::HttpResponse> response) {
  if (!response) return fail(response.error());
  return WorkerReply{response->status, std::move(response->body)};
}

}  // namespace

FlowFolders flow_folders(const WorkerState& state) {
  return FlowFolders{state.user_flows_dir, state.flow_covers_dir, resolve_bundled_flows_dir(state)};
}

FlowWorker state_flow_worker(WorkerState& state) {
  WorkerState* shared = &state;
  return FlowWorker{
      .ensure_healthy = [shared] { return ensure_worker_healthy(*shared); },
      .base_url = [shared] { return worker_base_url(*shared); },
      // Checks and signals to a run; the node types. The run itself (post_stream) lasts as long as its flow.
      .post_json =
          [shared](const std::string& url, const std::string& body) {
            return as_reply(
                build_worker_client(*shared, worker_call_limit(kWorkerControlTimeout)).post_json(url, body));
          },
      .get =
          [shared](const std::string& url) {
            return as_reply(build_worker_client(*shared, worker_call_limit(kWorkerQueryTimeout)).get(url));
          },
      .post_stream = [shared](const std::string& url, const std::string& body, StreamSink& sink) -> Status {
        // Built without a call limit, unlike the two clients above, since a run may take as long
        // as its flow.
        auto client = build_worker_client(*shared);
        platform::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.content_type = platform::kJsonContentType;
        // Makes on_status run once, ahead of the first chunk, because the sink decides by the
        // status what to do with the bytes.
        bool reported = false;
        auto status = client.stream(request, [&](long code, std::string_view chunk) {
          if (!reported) {
            sink.on_status(code);
            reported = true;
          }
          sink.on_chunk(chunk);
          return true;
        });
        // A reply that delivered no chunk has not reported its status yet, so it is done here.
        if (status && !reported) sink.on_status(*status);
        if (!status) return fail(status.error());
        return {};
      },
  };
}

}  // namespace corvane::flows
