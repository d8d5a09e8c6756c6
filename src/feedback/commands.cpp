// The feedback dialog's commands (main thread).

#include "feedback/commands.hpp"

#include "feedback/feedback.hpp"
#include "lib/command_answers.hpp"
#include "lib/command_args.hpp"
#include "lib/command_state.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

CommandAnswer feedback_context(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return feedback_context_json(collect_feedback_context(**state));
}

CommandAnswer feedback_screenshot(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(file_path, arg_text(call, "filePath"));
  return text_answer(read_screenshot_base64(*file_path));
}

}  // namespace

std::vector<CommandRow> feedback_command_rows() {
  return {
      {"get_feedback_context", CommandMode::main, feedback_context},
      {"read_feedback_screenshot", CommandMode::main, feedback_screenshot},
  };
}

}  // namespace corvane
