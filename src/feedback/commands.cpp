// The feedback dialog's commands: the context on the main thread; the screenshot read and the submission as tasks.

#include "feedback/commands.hpp"

#include "feedback/feedback.hpp"
#include "feedback/submit.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"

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

CommandAnswer feedback_submit(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(description, arg_text(call, "description"));
  CORVANE_ARG(screenshot, arg_opt_text(call, "screenshotBase64"));
  CORVANE_ARG(app_version, arg_text(call, "appVersion"));
  CORVANE_ARG(os, arg_text(call, "os"));
  CORVANE_ARG(log_tail, arg_text(call, "workerLogTail"));
  return null_answer(submit_feedback(FeedbackReport{*description, *screenshot, *app_version, *os, *log_tail}));
}

}  // namespace

std::vector<CommandRow> feedback_command_rows() {
  return {
      {"get_feedback_context", CommandMode::main, feedback_context},
      // Reads up to 2 MiB of a user-chosen file, which may sit on a slow mount.
      {"read_feedback_screenshot", CommandMode::task, feedback_screenshot},
      {"submit_feedback", CommandMode::task, feedback_submit},
  };
}

}  // namespace corvane
