// The window's settings, consent and HTTP API setting commands; all run on the main thread and hold one state
// lock at a time.

#include "settings/commands.hpp"

#include "base/clock.hpp"
#include "base/text.hpp"
#include "runtime/command_answers.hpp"
#include "runtime/command_args.hpp"
#include "runtime/command_state.hpp"
#include "settings/settings_ops.hpp"
#include "state/lock_texts.hpp"
#include "state/profile_settings.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// A getter and a setter of one boolean setting.
template <Guarded<bool> SettingsPart::*Part>
CommandRow getter(std::string_view name, const char* lock_failure) {
  // The handler keeps the bare `lock_failure` pointer, so that text must live as long as the row;
  // the string literals and lock texts passed in below have to meet this.
  return {name, CommandMode::main, [lock_failure](AppHandle& app, const CommandCall& call) -> CommandAnswer {
            CORVANE_ARG(state, worker_state(app, call));
            return bool_answer(read_switch((**state).*Part, lock_failure));
          }};
}

// The member to change is a template argument, so each setting gets its own instantiation and the
// lambda has to capture nothing but the lock text.
template <Guarded<bool> SettingsPart::*Part>
CommandRow setter(std::string_view name, const char* lock_failure) {
  return {name, CommandMode::main, [lock_failure](AppHandle& app, const CommandCall& call) -> CommandAnswer {
            CORVANE_ARG(enabled, arg_bool(call, "enabled"));
            CORVANE_ARG(state, worker_state(app, call));
            // store_switch both changes the value and writes the settings file, so the answer can
            // be a save error although the new value is already in memory.
            return null_answer(store_switch(**state, (**state).*Part, lock_failure, *enabled));
          }};
}

CommandAnswer set_auto_start(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(state, worker_state(app, call));
  // set_auto_start_enabled calls the lambda before it returns, which is why capturing `app` by
  // reference is enough here.
  return null_answer(set_auto_start_enabled(
      **state, *enabled, [&app](bool on) { return on ? app.autostart_enable() : app.autostart_disable(); }));
}

CommandAnswer set_sentry(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(enabled, arg_bool(call, "enabled"));
  CORVANE_ARG(state, worker_state(app, call));
  // The shared_ptr keeps the registered callbacks alive for the whole call. When no link is
  // registered, link.get() is null and the switch is only stored and saved.
  auto link = app.states().try_get<CrashReportLink>();
  return null_answer(set_sentry_enabled(**state, *enabled, link.get()));
}

// Both consent commands end here, so asking for the status and recording a consent answer in the
// same JSON form, and an error text passes through unchanged.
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
  // The clock is read here and handed down, so record_policy_consent depends only on its
  // arguments. The type is signed because that function takes a signed time and stores a negative
  // one as 0.
  const auto now = static_cast<std::int64_t>(now_unix_seconds());
  return consent_answer(record_policy_consent(**state, *version, now));
}

CommandAnswer set_output(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(output_dir, arg_opt_text(call, "outputDir"));
  CORVANE_ARG(state, worker_state(app, call));
  std::optional<std::string> chosen;
  // A missing or blank folder leaves `chosen` empty, which is passed on as no choice; " /data/out
  // " is passed on as "/data/out".
  if (*output_dir && !is_blank_text(**output_dir)) chosen = std::string(trim_text(**output_dir));
  auto settings = apply_output_dir(**state, chosen);
  // Returning here leaves the asset scope as it was, so the scope changes only after the new
  // folder has been applied.
  if (!settings) return fail(settings.error());
  // The asset protocol follows the output library to its new folder.
  app.set_asset_scope({(*state)->flow_covers_dir, (*state)->app_data_dir / "media",
                       std::filesystem::path(settings->effective_output_dir)});
  return serialize_profile_settings(*settings);
}

CommandAnswer get_public(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // read_public_url copies the value out under its lock, so the answer is built with the lock
  // already released.
  return optional_text_answer(read_public_url(**state));
}

CommandAnswer set_public(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(url, arg_opt_text(call, "url"));
  CORVANE_ARG(state, worker_state(app, call));
  // The raw text goes down as it came; set_public_url normalizes it, so an absent url, "" and "/"
  // all clear the stored one.
  return null_answer(set_public_url(**state, *url));
}

CommandAnswer new_api_key(AppHandle& app, const CommandCall& call) {
  CORVANE_ARG(state, worker_state(app, call));
  // On success the answer is the new key itself; when the save fails it is the error text.
  return text_answer(regenerate_api_key(**state));
}

}  // namespace

// CommandRow keeps only a string_view of its name, so names must be literals or otherwise outlive
// the table. Auto start and the crash-report switch use handlers of their own because setting them
// reaches beyond the stored value; the plain switches share the templates above.
std::vector<CommandRow> settings_command_rows() {
  return {
      getter<&SettingsPart::auto_start_enabled>("get_auto_start_enabled", lock_text::auto_start_enabled),
      {"set_auto_start_enabled", CommandMode::main, set_auto_start},
      getter<&SettingsPart::sentry_enabled>("get_sentry_enabled", lock_text::sentry_enabled),
      {"set_sentry_enabled", CommandMode::main, set_sentry},
      getter<&SettingsPart::telemetry_enabled>("get_telemetry_enabled", lock_text::telemetry_enabled),
      setter<&SettingsPart::telemetry_enabled>("set_telemetry_enabled", lock_text::telemetry_enabled),
      {"get_policy_consent_status", CommandMode::main, get_consent},
      {"record_policy_consent", CommandMode::main, record_consent},
      {"set_output_dir", CommandMode::main, set_output},
      {"regenerate_api_key", CommandMode::main, new_api_key},
      {"get_public_url", CommandMode::main, get_public},
      {"set_public_url", CommandMode::main, set_public},
      getter<&SettingsPart::ai_api_enabled>("get_ai_api_enabled", lock_text::ai_api_enabled),
      setter<&SettingsPart::ai_api_enabled>("set_ai_api_enabled", lock_text::ai_api_enabled),
      getter<&SettingsPart::mcp_enabled>("get_mcp_enabled", lock_text::mcp_enabled),
  };
}

}  // namespace corvane
