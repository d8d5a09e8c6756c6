// The window's settings, consent, feedback, HTTP API setting and worker-token commands; all run on the main
// thread and hold one state lock at a time.

#include <chrono>

#include "commands/feedback.hpp"
#include "commands/settings_commands.hpp"
#include "lib/command_args.hpp"
#include "lib/command_state.hpp"
#include "lib/command_rows.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/text_trim.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// Success carries no value, so the answer is the JSON literal null; a failed status keeps its own
// error text.
CommandAnswer null_answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

// A stored false is a successful answer, so the Result is tested first and only then the bool
// inside it.
CommandAnswer bool_answer(const Result<bool>& value) {
  if (!value) return fail(value.error());
  return std::string(*value ? "true" : "false");
}

// A getter and a setter of one boolean part of the state.
template <Guarded<bool> WorkerState::*Part>
CommandRow getter(std::string_view name, const char* lock_failure) {
  // Part is fixed at compile time, so the lambda captures nothing but the lock_failure pointer.
  // The pointer is copied, not the text, so the text must outlive the row.
  return {name, CommandMode::main, [lock_failure](AppHandle& app, const CommandCall& call) -> CommandAnswer {
            CORVANE_ARG(state, worker_state(app, call));
            return bool_answer(read_switch((**state).*Part, lock_failure));
          }};
}

template <Guarded<bool> WorkerState::*Part>
CommandRow setter(std::string_view name, const char* lock_failure) {
  // "enabled" is read before the state is looked up, and store_switch gets the whole state besides
  // the part it changes.
  return {name, CommandMode::main, [lock_failure](AppHandle& app, const CommandCall& call) -> CommandAnswer {
            CORVANE_ARG(enabled, arg_bool(call, "enabled"));
            CORVANE_ARG(state, worker_state(app, call));
            return null_answer(store_switch(**state, (**state).*Part, lock_failure, *enabled));
          }};
}

// Has its own handler rather than a setter row because the desktop's autostart entry is switched
// through a callback: true maps to autostart_enable, false to autostart_disable. The callback
// borrows app by reference, so it must not be kept beyond this call.
CommandAnswer set_auto_start(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(state, worker_state(app, call));
  return null_answer(set_auto_start_enabled(
      **state, *enabled, [&app](bool on) { return on ? app.autostart_enable() : app.autostart_disable(); }));
}

CommandAnswer set_sentry(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(state, worker_state(app, call));
  // The link is optional: with none registered, set_sentry_enabled receives a null pointer. The
  // local holds the link until the call has returned.
  auto link = app.states().try_get<CrashReportLink>();
  return null_answer(set_sentry_enabled(**state, *enabled, link.get()));
}

CommandAnswer consent_answer(const Result<PolicyConsentStatus>& status) {
  if (!status) return fail(status.error());
  return serialize_policy_consent_status(*status);
}

CommandAnswer get_consent(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return consent_answer(policy_consent_status(**state));
}

CommandAnswer record_consent(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(version, arg_text(call, "version"));
  CORVANE_ARG(state, worker_state(app, call));
  // Whole seconds since the Unix epoch, the fraction cut off: 1999 ms gives 1. The time comes from
  // this machine's clock, not from the call.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return consent_answer(record_policy_consent(**state, *version, now.count()));
}

CommandAnswer set_output(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(output_dir, arg_opt_text(call, "outputDir"));
  CORVANE_ARG(state, worker_state(app, call));
  // Stays empty when outputDir is absent or blank, so both mean the same to apply_output_dir.
  // Otherwise the outer blanks go: " /tmp/out " becomes "/tmp/out". The optional is tested before
  // its text is read.
  std::optional<std::string> chosen;
  if (*output_dir && !is_blank_text(**output_dir)) chosen = std::string(trim_text(**output_dir));
  auto settings = apply_output_dir(**state, chosen);
  if (!settings) return fail(settings.error());
  return serialize_profile_settings(*settings);
}

CommandAnswer feedback_context(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return feedback_context_json(collect_feedback_context(**state));
}

// Needs no worker state, so the app argument stays unnamed. The encoded image is answered as one
// JSON string.
CommandAnswer feedback_screenshot(AppHandle&, const CommandCall& call) {
  CORVANE_ARG(file_path, arg_text(call, "filePath"));
  auto encoded = read_screenshot_base64(*file_path);
  if (!encoded) return fail(encoded.error());
  return json_text(nlohmann::json(*encoded));
}

CommandAnswer get_public(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  auto url = read_public_url(**state);
  if (!url) return fail(url.error());
  // An unset URL is a success answered as null, distinct from a failed read. The first * opens the
  // Result, the second the optional.
  return *url ? json_text(nlohmann::json(**url)) : std::string("null");
}

CommandAnswer set_public(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(url, arg_opt_text(call, "url"));
  CORVANE_ARG(state, worker_state(app, call));
  // The optional passes through unchanged, so an absent url reaches set_public_url as empty; no
  // trimming is done here, unlike in set_output.
  return null_answer(set_public_url(**state, *url));
}

CommandAnswer new_api_key(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  auto key = regenerate_api_key(**state);
  if (!key) return fail(key.error());
  return json_text(nlohmann::json(*key));
}

CommandAnswer worker_token(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  return json_text(nlohmann::json((**state).worker_token));
}

}  // namespace

// mcp_enabled has a getter row only. Auto start and sentry pair a template getter with a
// handwritten setter, because their changes need more than the flag.
std::vector<CommandRow> settings_command_rows() {
  return {
      getter<&WorkerState::auto_start_enabled>("get_auto_start_enabled", lock_text::auto_start_enabled),
      {"set_auto_start_enabled", CommandMode::main, set_auto_start},
      getter<&WorkerState::sentry_enabled>("get_sentry_enabled", lock_text::sentry_enabled),
      {"set_sentry_enabled", CommandMode::main, set_sentry},
      getter<&WorkerState::telemetry_enabled>("get_telemetry_enabled", lock_text::telemetry_enabled),
      setter<&WorkerState::telemetry_enabled>("set_telemetry_enabled", lock_text::telemetry_enabled),
      {"get_policy_consent_status", CommandMode::main, get_consent},
      {"record_policy_consent", CommandMode::main, record_consent},
      {"set_output_dir", CommandMode::main, set_output},
      {"get_feedback_context", CommandMode::main, feedback_context},
      {"read_feedback_screenshot", CommandMode::main, feedback_screenshot},
      {"regenerate_api_key", CommandMode::main, new_api_key},
      {"get_public_url", CommandMode::main, get_public},
      {"set_public_url", CommandMode::main, set_public},
      getter<&WorkerState::ai_api_enabled>("get_ai_api_enabled", lock_text::ai_api_enabled),
      setter<&WorkerState::ai_api_enabled>("set_ai_api_enabled", lock_text::ai_api_enabled),
      {"get_worker_token", CommandMode::main, worker_token},
      getter<&WorkerState::mcp_enabled>("get_mcp_enabled", lock_text::mcp_enabled),
  };
}

}  // namespace corvane
