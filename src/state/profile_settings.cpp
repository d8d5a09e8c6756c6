/*
 * Reads and changes the output and profile folders, and reports the active profile and the policy
 * consent. Readers copy each setting out under its own lock and turn a poisoned lock into an error
 * text. The two apply functions store the new value in memory, write the settings file and then
 * answer with freshly read settings. A new output folder must first pass the checks against ".."
 * and against the app's private folders. The record tables at the end fix the JSON keys of the two
 * answers.
 */
#include "state/profile_settings.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/confined_path.hpp"
#include "base/text.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/path_text.hpp"
#include "state/private_data_folders.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

// Returns a copy, so the lock is held only for the copying and callers work on the value unlocked.
// The double dereference first unwraps the Result, then the guarded access.
template <class T>
Result<T> copy_of(Guarded<T>& guarded, const char* failure_text) {
  auto access = guarded.lock(failure_text);
  if (!access) return fail(access.error());
  return **access;
}

}  // namespace

// Falls back to the default folder where read_output_settings would report an error, for callers
// that need some folder in every case.
std::filesystem::path current_output_dir(SettingsPart& state) {
  return state.output_dir.read_or(state.default_output_dir);
}

Result<std::string> read_output_settings(SettingsPart& state) {
  auto folder = copy_of(state.output_dir, lock_text::output_dir);
  if (!folder) return fail(folder.error());
  return path_text(*folder);
}

std::optional<std::filesystem::path> private_folder_holding(const std::filesystem::path& folder,
                                                            const std::vector<std::filesystem::path>& private_folders,
                                                            const std::filesystem::path& default_folder) {
  // The exemption has to come first, because the default output folder may itself lie below the
  // private application-data folder. With "/d" private and "/d/out" the default, "/d/out/x" is
  // accepted and "/d/logs" is refused.
  if (path_inside(default_folder, folder)) return std::nullopt;
  for (const auto& held : private_folders) {
    if (path_inside(held, folder)) return held;
  }
  return std::nullopt;
}

// Returns the refusal text, or none when the folder may be used. The private folders, the
// candidate and the default all go through settled_path, so that the comparison works on paths of
// the same form. The message quotes the candidate as it was passed in.
std::optional<std::string> output_dir_refusal(SettingsPart& state, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders;
  for (const auto& held : private_data_folders(state)) folders.push_back(settled_path(held));
  auto held = private_folder_holding(settled_path(folder), folders, settled_path(state.default_output_dir));
  if (!held) return std::nullopt;
  return fmt::format("Cannot use output dir {}: it lies inside the app's private folder {}", quoted_path(folder),
                     quoted_path(*held));
}

// An absent or blank folder selects the default, which skips the checks below. Checking and
// creating come before the setting is changed, so a refused folder or a failed creation leaves the
// old setting in force.
Result<ProfileSettings> apply_output_dir(WorkerState& state, const std::optional<std::string>& folder) {
  std::filesystem::path chosen = state.default_output_dir;
  if (folder && !is_blank_text(*folder)) {
    auto checked = reject_parent_dir_path(*folder);
    if (!checked) return fail(checked.error());
    chosen = *checked;
    if (chosen.is_relative()) {
      std::error_code ignored;
      // Resolves against the current directory, so that the stored folder keeps its meaning if the
      // directory changes later. When that fails, the relative path is used as it is.
      auto absolute = std::filesystem::absolute(chosen, ignored);
      if (!ignored) chosen = absolute;
    }
    if (auto refused = output_dir_refusal(state, chosen)) return fail(*refused);
  }
  std::error_code error;
  // An existing directory is no error here, so choosing the same folder again succeeds.
  std::filesystem::create_directories(chosen, error);
  if (error) return fail(fmt::format("Cannot create output dir {}: {}", quoted_path(chosen), system_error_text(error)));
  {
    // The enclosing block releases the lock before read_profile_settings locks the same setting
    // again.
    auto access = state.output_dir.lock(lock_text::output_dir);
    if (!access) return fail(access.error());
    **access = chosen;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return read_profile_settings(state);
}

// Fails on the first poisoned lock. Each lock is released before the next is taken, so no lock
// order has to be kept.
Result<ProfileSettings> read_profile_settings(SettingsPart& state) {
  auto selected = copy_of(state.profile_dir, lock_text::profile_dir_settings);
  if (!selected) return fail(selected.error());
  ProfileSettings settings;
  settings.selected_profile_dir = *selected;
  // Without a selection the default folder is in effect, while selected_profile_dir stays empty,
  // so a reader can tell a choice from a default.
  settings.effective_profile_dir = selected->value_or(state.default_profile_dir);
  auto effective_output = read_output_settings(state);
  if (!effective_output) return fail(effective_output.error());
  settings.effective_output_dir = *effective_output;
  auto output = copy_of(state.output_dir, lock_text::output_dir);
  if (!output) return fail(output.error());
  // Reported as selected only when it differs from the default by components; the default written
  // with a trailing separator still counts as the default.
  if (!same_path(*output, state.default_output_dir)) settings.selected_output_dir = path_text(*output);
  settings.default_output_dir = path_text(state.default_output_dir);
  settings.config_path = path_text(state.settings_path);
  return settings;
}

// An absent folder clears the selection, after which the default profile folder is reported as
// effective. The lock ends with its block, because read_profile_settings takes it again.
Result<ProfileSettings> apply_profile_dir(WorkerState& state, const std::optional<std::string>& folder) {
  {
    auto access = state.profile_dir.lock(lock_text::profile_dir_settings);
    if (!access) return fail(access.error());
    **access = folder;
  }
  if (auto written = write_settings_file(state, folder); !written) return fail(written.error());
  return read_profile_settings(state);
}

Result<bool> read_headless_mode(SettingsPart& state) { return copy_of(state.headless_mode, lock_text::headless_mode); }

// Resolves the stored id against the current profile list, so an id whose profile is gone gives
// way to the profile in the selected folder, or else to the first one. Having no profiles is a
// success that holds no id, not an error.
Result<std::optional<std::string>> read_active_profile_id(SettingsPart& state) {
  auto active = copy_of(state.active_profile_id, lock_text::active_profile_id);
  if (!active) return fail(active.error());
  auto folder = copy_of(state.profile_dir, lock_text::profile_dir_selected);
  if (!folder) return fail(folder.error());
  auto profiles = copy_of(state.profiles, lock_text::profiles);
  if (!profiles) return fail(profiles.error());
  return resolve_profile_id(*profiles, *active, *folder);
}

Result<PolicyConsentStatus> policy_consent_status(SettingsPart& state) {
  PolicyConsentStatus status;
  auto version = copy_of(state.policy_consent_version, lock_text::policy_consent_version);
  if (!version) return fail(version.error());
  auto accepted_at = copy_of(state.policy_consent_accepted_at, lock_text::policy_consent_accepted_at);
  if (!accepted_at) return fail(accepted_at.error());
  auto device = copy_of(state.device_id, lock_text::device_id);
  if (!device) return fail(device.error());
  // Only an exact match with the current version counts. Consent to another version gives accepted
  // = false, yet its version and time are still reported; a version never stored compares unequal
  // too.
  status.accepted = *version == std::optional<std::string>(kCurrentPolicyVersion);
  status.version = *version;
  status.accepted_at = *accepted_at;
  status.device_id = *device;
  return status;
}

std::string serialize_profile_settings(const ProfileSettings& settings) { return json::write(settings); }

std::string serialize_policy_consent_status(const PolicyConsentStatus& status) { return json::write(status); }

}  // namespace corvane

namespace corvane::json {

// The keys are camelCase, unlike the snake_case keys of the settings file. They are spelled out
// here, so renaming a C++ member does not change the JSON.
const RecordSpec<ProfileSettings>& RecordTraits<ProfileSettings>::spec() {
  using S = ProfileSettings;
  static const RecordSpec<S> s("ProfileSettings", {
                                                      field("selectedProfileDir", &S::selected_profile_dir),
                                                      field("effectiveProfileDir", &S::effective_profile_dir),
                                                      field("selectedOutputDir", &S::selected_output_dir),
                                                      field("effectiveOutputDir", &S::effective_output_dir),
                                                      field("defaultOutputDir", &S::default_output_dir),
                                                      field("configPath", &S::config_path),
                                                  });
  return s;
}

// Carries currentVersion beside version, so a reader can see which version the consent is measured
// against.
const RecordSpec<PolicyConsentStatus>& RecordTraits<PolicyConsentStatus>::spec() {
  using P = PolicyConsentStatus;
  static const RecordSpec<P> s("PolicyConsentStatus", {
                                                          field("accepted", &P::accepted),
                                                          field("version", &P::version),
                                                          field("acceptedAt", &P::accepted_at),
                                                          field("currentVersion", &P::current_version),
                                                          field("deviceId", &P::device_id),
                                                      });
  return s;
}

}  // namespace corvane::json
