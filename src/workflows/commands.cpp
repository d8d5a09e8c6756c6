// The window's workflow and image-run commands: argument decoding, then the bodies of the workflows subsystem.

#include "workflows/commands.hpp"

#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "state/state_parts.hpp"
#include "types/json/json.hpp"
#include "workflows/image_runs.hpp"
#include "workflows/live_batches.hpp"
#include "workflows/run_preparation.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_save.hpp"
#include "workflows/workflow_transfer.hpp"

namespace corvane {
namespace {

// Decodes the "request" argument into the record type the handler names, so handlers differ only
// in that type and in the function they call.
template <class Record>
Result<Record> request_arg(const CommandCall& call) {
  return arg_record<Record>(call, "request", [](const nlohmann::json& v) { return json::read_value<Record>(v); });
}

CommandAnswer run_image_workflow_command(AppHandle& app, const CommandCall& call) {
  // The request is bound before the state, so a request that cannot be decoded is the first error
  // answered. The later lines dereference both and rely on these two having succeeded.
  CORVANE_ARG(request, request_arg<WhiskRunRequest>(call));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(run_image_workflow(**state, *request));
}

// Answers once, with the result of the whole batch; no emitter is passed, so there is no progress
// on the way.
CommandAnswer run_image_workflow_batch_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(request, request_arg<WhiskBatchRunRequest>(call));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(run_image_workflow_batch(**state, *request));
}

CommandAnswer run_image_workflow_batch_live(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(request, request_arg<WhiskBatchRunRequest>(call));
  CORVANE_ARG(state, worker_state(app, call));
  // The app handle is passed as the emitter: progress events go out through it while the command
  // is still waiting, and the answer carries the final result.
  return record_answer(stream_image_batch(**state, app, *request));
}

// Takes a list of profiles in its own request type, where the other batch commands take a single
// optional profile.
CommandAnswer run_image_workflow_batch_multi_profile_live(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(request, request_arg<MultiProfileBatchRunRequest>(call));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(stream_multi_profile_image_batch(**state, app, *request));
}

CommandAnswer list_workflows(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // Listing needs only the settings part, so the worker is not contacted.
  return record_answer(list_workflow_definitions(settings_part(**state)));
}

CommandAnswer save_workflow(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(request, request_arg<SaveWorkflowRequest>(call));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(save_workflow_definition(**state, *request));
}

CommandAnswer delete_workflow_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(state, worker_state(app, call));
  auto removed = delete_workflow(**state, *id);
  if (!removed) return fail(removed.error());
  // The JSON is built straight from the returned value here, where the record commands go through
  // record_answer. That is why the error has to be passed on by hand.
  return json_text(nlohmann::json(*removed));
}

CommandAnswer export_workflow_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(id, arg_text(call, "id"));
  CORVANE_ARG(path, arg_text(call, "path"));
  CORVANE_ARG(state, worker_state(app, call));
  auto written = export_workflow(**state, *id, *path);
  if (!written) return fail(written.error());
  return json_text(nlohmann::json(*written));
}

CommandAnswer import_workflow_command(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(import_workflow(**state, *path));
}

// Needs neither the app nor the worker state. The argument key is "filePath", unlike the "path" of
// import and export, and callers must send exactly that. The answer is a JSON array of strings,
// such as ["a cat","a dog"].
CommandAnswer load_prompts_from_txt_command(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "filePath"));
  auto prompts = load_prompts_from_txt(*path);
  if (!prompts) return fail(prompts.error());
  return json_text(nlohmann::json(*prompts));
}

}  // namespace

// Ties each command name to its thread mode and handler. The names are the contract with the
// caller, so renaming a handler is free but renaming a string is not. The image runs block until
// the worker has answered, possibly for a whole batch, and therefore must keep the task mode; on
// the main thread they would stall it.
std::vector<CommandRow> workflows_command_rows() {
  return {
      {"run_image_workflow", CommandMode::task, run_image_workflow_command},
      {"run_image_workflow_batch", CommandMode::task, run_image_workflow_batch_command},
      {"run_image_workflow_batch_live", CommandMode::task, run_image_workflow_batch_live},
      {"run_image_workflow_batch_multi_profile_live", CommandMode::task, run_image_workflow_batch_multi_profile_live},
      {"list_workflows", CommandMode::main, list_workflows},
      {"save_workflow", CommandMode::main, save_workflow},
      {"delete_workflow", CommandMode::main, delete_workflow_command},
      {"export_workflow", CommandMode::main, export_workflow_command},
      // These two read a file of up to 16 MiB that the user chose, so the read stays off the main thread.
      {"import_workflow", CommandMode::task, import_workflow_command},
      {"load_prompts_from_txt", CommandMode::task, load_prompts_from_txt_command},
  };
}

}  // namespace corvane
