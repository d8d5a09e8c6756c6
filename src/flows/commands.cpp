// The window's flow commands: argument decoding in table order, then the bodies of the flows subsystem. Every
// row runs as a task of its own; the state is looked up after the arguments.

#include "flows/commands.hpp"

#include "flows/flow_commands.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"

namespace corvane {
namespace {

// Starts a run and answers with the text from the start, not with the outcome of the run; later
// events go out through `app`, which serves as the emitter. The body dereferences each decoded
// name without a check, so it relies on CORVANE_ARG having left the function if decoding failed.
CommandAnswer run_flow_json(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow, arg_json(call, "flowJson"));
  CORVANE_ARG(run_id, arg_text(call, "runId"));
  CORVANE_ARG(input_vars, arg_opt_json(call, "inputVars"));
  CORVANE_ARG(profile_id, arg_opt_text(call, "profileId"));
  CORVANE_ARG(headless_override, arg_opt_bool(call, "headlessOverride"));
  CORVANE_ARG(keep_tab, arg_opt_bool(call, "keepTab"));
  CORVANE_ARG(state, worker_state(app, call));
  // Designated initialisers must follow the member order of WindowRunArgs, so reordering that
  // struct means reordering this list. The decoded text and JSON are not needed again and are
  // moved.
  flows::WindowRunArgs args{.flow = std::move(*flow),
                            .run_id = std::move(*run_id),
                            .input_vars = std::move(*input_vars),
                            .profile_id = std::move(*profile_id),
                            .headless_override = *headless_override,
                            .keep_tab = *keep_tab};
  // The state and the shell live until exit, so the detached forwarding task may hold them.
  return text_answer(flows::run_flow_json(**state, app, std::move(args)));
}

// A stop is sent as a run signal with a fixed name, so it takes the run id alone. Success carries
// no value and is answered as null.
CommandAnswer stop_flow_run(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(run_id, arg_text(call, "runId"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(flows::stop_flow_run(**state, *run_id));
}

// The signal name is passed on exactly as the window sent it; nothing here limits it to known
// names.
CommandAnswer signal_flow_run(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(run_id, arg_text(call, "runId"));
  CORVANE_ARG(signal, arg_text(call, "signal"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(flows::signal_flow_run(**state, *run_id, *signal));
}

// The result is serialised JSON already and has no error case, so it becomes the answer directly,
// without one of the wrappers for a Result.
CommandAnswer list_flow_files(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return flows::list_flow_files(**state);
}

// The document comes back as parsed JSON, hence json_answer, where the save and duplicate commands
// answer a plain string.
CommandAnswer load_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow_id, arg_text(call, "flowId"));
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(flows::load_flow_file(**state, *flow_id));
}

// No flow id comes with the call: save_flow gets just the folders and the document to work out
// where it belongs.
CommandAnswer save_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow, arg_json(call, "flowJson"));
  CORVANE_ARG(state, worker_state(app, call));
  return text_answer(flows::save_flow_file(**state, *flow));
}

// The id selects the flow and stays outside `meta`, which holds the values to store.
CommandAnswer save_flow_meta(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow_id, arg_text(call, "flowId"));
  CORVANE_ARG(title, arg_opt_text(call, "title"));
  CORVANE_ARG(description, arg_opt_text(call, "description"));
  CORVANE_ARG(tags, arg_text_list(call, "tags"));
  CORVANE_ARG(cover_image, arg_opt_text(call, "coverImage"));
  CORVANE_ARG(state, worker_state(app, call));
  // As with the run arguments, this list must keep the member order of FlowMeta.
  flows::FlowMeta meta{.title = std::move(*title),
                       .description = std::move(*description),
                       .tags = std::move(*tags),
                       .cover_image = std::move(*cover_image)};
  return null_answer(flows::save_flow_meta(**state, *flow_id, meta));
}

// The outcome is a FlowDeleteResult, so it goes through record_answer, as the import result does.
CommandAnswer delete_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow_id, arg_text(call, "flowId"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(flows::delete_flow_file(**state, *flow_id));
}

CommandAnswer duplicate_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow_id, arg_text(call, "flowId"));
  CORVANE_ARG(state, worker_state(app, call));
  return text_answer(flows::duplicate_flow_file(**state, *flow_id));
}

// The path is still plain window input here; flows::import_flow_file checks that a dialog granted
// it before the worker is obtained.
CommandAnswer import_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(path, arg_text(call, "path"));
  CORVANE_ARG(state, worker_state(app, call));
  return record_answer(flows::import_flow_file(**state, *path));
}

// The grant check for the target path likewise sits in flows::export_flow_file, so writing must
// keep going through that function.
CommandAnswer export_flow_file(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow_id, arg_text(call, "flowId"));
  CORVANE_ARG(path, arg_text(call, "path"));
  CORVANE_ARG(state, worker_state(app, call));
  return text_answer(flows::export_flow_file(**state, *flow_id, *path));
}

// Takes no arguments but asks the worker, so it can block and must not move to the main thread.
CommandAnswer list_node_types(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(flows::list_node_types(**state));
}

// The document itself is sent, not an id, so a flow can be validated before it has been saved.
CommandAnswer validate_flow(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(flow, arg_json(call, "flowJson"));
  CORVANE_ARG(state, worker_state(app, call));
  return json_answer(flows::validate_flow(**state, *flow));
}

}  // namespace

// The strings are the names the window calls and need not match the functions: "run_workflow_json"
// leads to run_flow_json and "validate_workflow" to validate_flow. A function can be renamed
// freely, a string just together with its callers.
std::vector<CommandRow> flows_command_rows() {
  return {
      {"run_workflow_json", CommandMode::task, run_flow_json},
      {"stop_workflow_run", CommandMode::task, stop_flow_run},
      {"signal_workflow_run", CommandMode::task, signal_flow_run},
      {"list_flow_files", CommandMode::task, list_flow_files},
      {"load_flow_file", CommandMode::task, load_flow_file},
      {"save_flow_file", CommandMode::task, save_flow_file},
      {"save_flow_meta", CommandMode::task, save_flow_meta},
      {"delete_flow_file", CommandMode::task, delete_flow_file},
      {"duplicate_flow_file", CommandMode::task, duplicate_flow_file},
      {"import_flow_file", CommandMode::task, import_flow_file},
      {"export_flow_file", CommandMode::task, export_flow_file},
      {"list_node_types", CommandMode::task, list_node_types},
      {"validate_workflow", CommandMode::task, validate_flow},
  };
}

}  // namespace corvane
