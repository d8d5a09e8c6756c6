/*
 * Turns a client's request into a body the worker can run, under a run id that no other live claim
 * holds. A request is first parsed into a FlowRunApiRequest, then checked against the flow id, the
 * flow file and the worker, and only then given an id. Ids in use sit in one process-wide set
 * behind a mutex, shared by all threads. The caller must keep the returned claim alive, since
 * dropping it frees the id.
 */
#include "rest_api/flow_run_prepare.hpp"

#include <mutex>
#include <tuple>
#include <unordered_set>

#include "base/clock.hpp"
#include "profiles/profile_ops.hpp"
#include "rest_api/request_body.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

struct ClaimedIds {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

ClaimedIds& claimed_ids() {
  static ClaimedIds* ids = new ClaimedIds();  // never destroyed: claims may end after static destruction began
  return *ids;
}

}  // namespace

std::pair<std::string, std::shared_ptr<void>> claim_run_id(const std::string& base) {
  auto& claimed = claimed_ids();
  std::string id = base;
  {
    std::lock_guard<std::mutex> held(claimed.mutex);
    // insert() tests and takes the id in one step under the lock, so two threads cannot get the
    // same one. With "f_5" and "f_5_2" taken, base "f_5" yields "f_5_3".
    for (int count = 2; !claimed.ids.insert(id).second; ++count) id = base + "_" + std::to_string(count);
  }
  // The pointer is null, but a shared_ptr built with a deleter still runs it when the last copy
  // goes. The claim therefore tests false while it is held.
  std::shared_ptr<void> claim(nullptr, [id](void*) {
    auto& ids = claimed_ids();
    std::lock_guard<std::mutex> held(ids.mutex);
    ids.ids.erase(id);
  });
  return {std::move(id), std::move(claim)};
}

std::expected<PreparedRun, RunRefusal> prepare_flow_run(WorkerState& state, const std::string& flow_id,
                                                        const FlowRunApiRequest& request, std::string_view prefix,
                                                        const char* invalid_id_text) {
  if (!is_valid_flow_id(flow_id)) return std::unexpected(RunRefusal{400, invalid_id_text});
  auto flow = load_flow_file(state, flow_id);
  if (!flow) return std::unexpected(std::move(flow.error()));
  // Checked before an id is claimed, so a refusal leaves nothing to release.
  if (auto healthy = ensure_worker_healthy(state); !healthy) {
    return std::unexpected(RunRefusal{503, std::move(healthy.error())});
  }
  PreparedRun run;
  std::tie(run.run_id, run.id_claim) =
      claim_run_id(std::string(prefix) + flow_id + "_" + std::to_string(now_unix_ms()));
  WorkerRunInputs inputs;
  inputs.profile_id = request.profile_id;
  inputs.vars = request.inputs;
  if (request.options) {
    inputs.keep_tab = request.options->keep_tab;
    inputs.headless = request.options->headless;
  }
  run.body = build_worker_run_body(state, std::move(*flow), run.run_id, inputs);
  return run;
}

std::expected<FlowRunApiRequest, HttpResponse> read_flow_run_request(const HttpRequest& request) {
  auto body = read_json_body<FlowRunApiRequest>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!body->profile_id) body->profile_id = camel_profile_id(request);
  // Unlike the profile id above, this value replaces one already parsed into the options.
  if (auto headless = camel_headless(request)) {
    if (!body->options) body->options = FlowRunApiOptions{};
    body->options->headless = headless;
  }
  return std::move(*body);
}

}  // namespace corvane
