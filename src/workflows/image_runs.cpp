/*
 * Sends image work to the worker and waits for the complete reply. Both runs first check the
 * worker's health, then resolve profile, workflow, engine, timeout and save folder from the
 * settings, and post only when all of that succeeded. call_worker_image_batch is separate from the
 * preparation, so a caller that already holds a prepared body can use it alone. Towards the worker
 * workflow_id means the engine, while results carry the id of the stored workflow.
 */
#include "workflows/image_runs.hpp"

#include "base/text.hpp"
#include "profiles/launch_options.hpp"
#include "state/state_parts.hpp"
#include "state/worker_runtime.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"
#include "workflows/run_preparation.hpp"
#include "workflows/worker_replies.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

constexpr const char* kUnknownWorkerError = "Unknown worker error";

bool is_success(long status) { return status >= 200 && status <= 299; }

// Sends to the worker's base URL with `path` appended, so `path` needs its leading slash. A failed
// Result means that no reply came; an HTTP error status still arrives as a reply, and callers must
// check it themselves.
Result<platform::HttpResponse> post_json(WorkerRuntime& state, const std::string& path, std::string body) {
  auto client = build_worker_client(state);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(state) + path;
  request.body = std::move(body);
  request.content_type = platform::kJsonContentType;
  return client.send(request);
}

}  // namespace

Result<ImageRunResult> run_image_workflow(WorkerState& state, const WhiskRunRequest& request) {
  SettingsPart& settings = settings_part(state);
  if (auto healthy = ensure_worker_healthy(state); !healthy) return fail(healthy.error());
  auto launch = resolve_profile_launch_options(settings, request.profile_id);
  if (!launch) return fail(launch.error());
  auto workflow = resolve_run_workflow(settings, request.workflow_id);
  if (!workflow) return fail(workflow.error());
  // Kept for the answer, because the body's workflow_id is filled with the resolved engine
  // instead.
  const std::string workflow_id = workflow->id;
  auto engine = resolve_workflow_engine(*workflow);
  if (!engine) return fail(engine.error());

  const std::string trimmed_prompt(trim_text(request.prompt));
  std::string prompt;
  if (workflow->media_type == "browser") {
    // Browser workflows skip the prompt steps and may run without a prompt; a blank one is
    // replaced by a fixed text.
    prompt = trimmed_prompt.empty() ? std::string(kBlankBrowserPrompt) : trimmed_prompt;
  } else {
    // Tested before the steps run, so a replace_prompt or prefix step cannot make up for a missing
    // prompt.
    if (trimmed_prompt.empty()) return fail("Prompt cannot be empty");
    prompt = apply_prompt_steps(*workflow, request.prompt);
    // Steps can also remove the text: a replace_prompt step with the value " " and no prefix or
    // suffix leaves "".
    if (is_blank_text(prompt)) return fail("Prompt became empty after workflow steps");
  }
  auto style = resolve_style_hint(*workflow, request.style_hint);
  auto timeout = resolve_manual_login_timeout(*workflow, request.manual_login_timeout_sec);
  if (!timeout) return fail(timeout.error());
  // Comes after the other checks because it may create the folder; a run refused earlier leaves
  // none behind.
  auto folder = ensure_save_dir(settings, request.save_dir);
  if (!folder) return fail(folder.error());

  // Designated initializers must follow the declaration order of the record. The launch strings
  // are moved out, so `launch` must not be read for them afterwards.
  ImageRunWorkerRequest body{.workflow_id = std::move(*engine),
                             .prompt = std::move(prompt),
                             .style_hint = std::move(style),
                             .reference_image_path = request.reference_image_path,
                             .reference_title_image_path = request.reference_title_image_path,
                             .reference_scene_image_path = request.reference_scene_image_path,
                             .reference_style_image_path = request.reference_style_image_path,
                             .manual_login_timeout_sec = *timeout,
                             .workflow_steps = workflow->steps,
                             .save_dir = std::move(*folder),
                             .profile_dir = std::move(launch->profile_dir),
                             .proxy = std::move(launch->proxy),
                             .headless = launch->headless,
                             .browser_type = std::move(launch->browser_type),
                             .remote_api_url = std::move(launch->remote_api_url),
                             .remote_profile_id = std::move(launch->remote_profile_id)};

  auto reply = post_json(runtime_part(state), "/execute-workflow", json::write(body));
  // Three failures are told apart: no reply at all, a reply with an error status, whose body
  // becomes the message, and a success reply that cannot be parsed.
  if (!reply) return fail("Failed to call worker: " + reply.error());
  if (!is_success(reply->status)) return fail("Worker error: " + reply->body);
  auto parsed = deserialize_worker_whisk_run_response(reply->body);
  if (!parsed) return fail("Failed to parse worker response: " + parsed.error());
  // The prompt and status come from the worker's reply, but the workflow id is the local one.
  return ImageRunResult{.task_id = std::move(parsed->task_id),
                        .status = std::move(parsed->status),
                        .workflow_id = workflow_id,
                        .prompt = std::move(parsed->prompt),
                        .image_path = std::move(parsed->image_path),
                        .preview_data_url = std::move(parsed->preview_data_url),
                        .logs = std::move(parsed->logs),
                        .error = std::move(parsed->error)};
}

Result<ImageBatchResult> call_worker_image_batch(WorkerRuntime& state, const ImageBatchWorkerRequest& body,
                                                 const std::string& workflow_id) {
  auto reply = post_json(state, "/execute-workflow-batch", json::write(body));
  if (!reply) return fail("Failed to call worker batch: " + reply.error());
  if (!is_success(reply->status)) return fail("Worker batch error: " + reply->body);
  auto parsed = deserialize_worker_whisk_batch_run_response(reply->body);
  if (!parsed) return fail("Failed to parse worker batch response: " + parsed.error());
  // The worker's reply does not decide the workflow id; the caller's is put on the result.
  return to_image_batch_result(std::move(*parsed), workflow_id);
}

Result<ImageBatchResult> run_image_workflow_batch(WorkerState& state, const WhiskBatchRunRequest& request) {
  if (auto healthy = ensure_worker_healthy(state); !healthy) return fail(healthy.error());
  auto prepared = prepare_image_batch_run(request, settings_part(state));
  if (!prepared) return fail(prepared.error());
  // The prepared record keeps both ids apart: the engine inside the body, the stored workflow's id
  // beside it.
  return call_worker_image_batch(runtime_part(state), prepared->body, prepared->workflow_id);
}

}  // namespace corvane
