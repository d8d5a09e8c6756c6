/*
 * Runs batches that report progress while they work. Both entry points prepare the complete
 * request first, register the run for its profiles, stream the reply on the calling thread and
 * then release the registration. Registering is the last step that can fail before the stream, so
 * the earlier returns have nothing to release. The outcome of the stream passes through
 * released(), whether it is a result or an error.
 */
#include "workflows/live_batches.hpp"

#include "profiles/launch_options.hpp"
#include "profiles/run_profiles.hpp"
#include "state/lock_texts.hpp"
#include "state/state_parts.hpp"
#include "state/worker_runtime.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"
#include "workflows/active_runs.hpp"
#include "workflows/batch_stream.hpp"
#include "workflows/image_runs.hpp"
#include "workflows/run_preparation.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

// The outcome of a registered run, unless releasing the registration fails.
Result<ImageBatchResult> released(WorkerState& state, std::uint64_t run_id, Result<ImageBatchResult> outcome) {
  // Runs after failed streams too, or the profiles would stay occupied and later runs on them
  // would be refused. If the release fails, its error replaces even a finished batch result.
  if (auto ended = end_active_run(state, run_id); !ended) return fail(ended.error());
  return outcome;
}

}  // namespace

// Gives one entry per id, in the order of the ids, and stops at the first that cannot be resolved,
// so a partial list is not returned.
Result<std::vector<BrowserLaunchOptions>> batch_launch_options(WorkerState& state,
                                                               const std::vector<std::string>& profile_ids) {
  std::vector<BrowserLaunchOptions> launches;
  for (const auto& id : profile_ids) {
    auto options = resolve_profile_launch_options(settings_part(state), id);
    if (!options) return fail(options.error());
    launches.push_back(std::move(*options));
  }
  return launches;
}

Result<ImageBatchResult> stream_image_batch(WorkerState& state, Emitter& emitter, const WhiskBatchRunRequest& request) {
  WorkerRuntime& runtime = runtime_part(state);
  SettingsPart& settings = settings_part(state);
  if (auto healthy = ensure_worker_healthy(state); !healthy) return fail(healthy.error());
  auto prepared = prepare_image_batch_run(request, settings);
  if (!prepared) return fail(prepared.error());
  const std::string url = worker_base_url(runtime) + "/execute-workflow-batch-stream";
  auto client = build_worker_client(runtime);
  // The preparation took the launch options from the same request field; this call yields the ids
  // to be marked as occupied.
  auto profile_ids = resolve_run_profile_ids(settings, request.profile_id);
  if (!profile_ids) return fail(profile_ids.error());
  auto run = begin_active_run(session_part(state), *profile_ids, ActiveRunOwner{});
  if (!run) return fail(run.error());

  // The body is serialized here but must stay intact, because the fallback posts the same record
  // again through the plain route. The lambda's references hold, since it is called before
  // stream_worker_batch returns, and the run stays registered meanwhile.
  auto outcome =
      stream_worker_batch(client, url, json::write(prepared->body), emitter, prepared->workflow_id, live_batch_texts(),
                          [&] { return call_worker_image_batch(runtime, prepared->body, prepared->workflow_id); });
  return released(state, run->run_id, std::move(outcome));
}

Result<ImageBatchResult> stream_multi_profile_image_batch(WorkerState& state, Emitter& emitter,
                                                          const MultiProfileBatchRunRequest& request) {
  if (request.prompts.empty()) return fail("Prompts cannot be empty");
  // An empty list has to be refused here, since registering a run with no ids would occupy every
  // profile.
  if (request.profile_ids.empty()) return fail("profile_ids cannot be empty");
  if (auto healthy = ensure_worker_healthy(state); !healthy) return fail(healthy.error());
  auto workflow = resolve_run_workflow(settings_part(state), request.workflow_id);
  if (!workflow) return fail(workflow.error());

  MultiProfileBatchWorkerRequest body;
  body.prompts = prepare_batch_prompts(request.prompts, *workflow);
  body.style_hint = resolve_style_hint(*workflow, request.style_hint);
  auto engine = resolve_workflow_engine(*workflow);
  if (!engine) return fail(engine.error());
  body.workflow_id = std::move(*engine);
  auto timeout = resolve_manual_login_timeout(*workflow, request.manual_login_timeout_sec);
  if (!timeout) return fail(timeout.error());
  body.manual_login_timeout_sec = *timeout;
  auto launches = batch_launch_options(state, request.profile_ids);
  if (!launches) return fail(launches.error());
  // Each profile brings its own proxy, browser type and headless flag, so the launch options
  // travel as a list instead of as single fields of the body.
  body.profiles = std::move(*launches);
  body.reference_image_path = request.reference_image_path;
  body.reference_title_image_path = request.reference_title_image_path;
  body.reference_scene_image_path = request.reference_scene_image_path;
  body.reference_style_image_path = request.reference_style_image_path;
  body.workflow_steps = workflow->steps;
  // May create a folder, so it waits until prompts, engine, timeout and profiles have been
  // accepted.
  auto folder = ensure_save_dir(settings_part(state), request.save_dir);
  if (!folder) return fail(folder.error());
  body.save_dir = std::move(*folder);

  const std::string url = worker_base_url(runtime_part(state)) + "/execute-workflow-multi-profile-stream";
  auto client = build_worker_client(runtime_part(state));
  // One run covers all the profiles; a conflict on a single one refuses the whole batch.
  auto run = begin_active_run(session_part(state), request.profile_ids, ActiveRunOwner{});
  if (!run) return fail(run.error());

  // The empty function means no fallback: a 404 is reported like other error statuses, as the
  // plain batch body has room for one profile only.
  auto outcome = stream_worker_batch(client, url, json::write(body), emitter, workflow->id, multi_profile_texts(), {});
  return released(state, run->run_id, std::move(outcome));
}

}  // namespace corvane
