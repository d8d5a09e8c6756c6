#pragma once
// The output and profile folder settings, the headless switch, the active profile and the policy consent report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/json/record.hpp"

namespace corvane {

struct SettingsPart;
struct WorkerState;

inline constexpr const char* kCurrentPolicyVersion = "v1.1";

// The folder view the window shows; camelCase keys, every key written.
struct ProfileSettings {
  std::optional<std::string> selected_profile_dir;
  std::string effective_profile_dir;
  std::optional<std::string> selected_output_dir;  // none when the output folder is the default one
  std::string effective_output_dir;
  std::string default_output_dir;
  std::string config_path;
};

struct PolicyConsentStatus {
  bool accepted = false;
  std::optional<std::string> version;
  std::optional<std::int64_t> accepted_at;
  std::string current_version = kCurrentPolicyVersion;
  std::optional<std::string> device_id;
};

// Any thread. The output folder; the default one when its lock is poisoned. Never fails.
std::filesystem::path current_output_dir(SettingsPart& state);

// Any thread. The output folder as text.
Result<std::string> read_output_settings(SettingsPart& state);

// Pure over resolved paths. The private folder (of private_data_folders) that is or holds `folder`; none when it
// lies in none, or lies in the default output folder (which itself lies in app-data).
std::optional<std::filesystem::path> private_folder_holding(const std::filesystem::path& folder,
                                                            const std::vector<std::filesystem::path>& private_folders,
                                                            const std::filesystem::path& default_folder);

// Any thread; blocks on metadata I/O. The refusal of an output folder inside the app's private data, all paths
// resolved: "Cannot use output dir {folder}: it lies inside the app's private folder {private folder}".
std::optional<std::string> output_dir_refusal(SettingsPart& state, const std::filesystem::path& folder);

// Any thread; creates the folder and saves the settings (no lock held meanwhile). Absent or blank selects the
// default folder. A relative folder is made absolute against the working folder, so it survives a restart. A
// folder inside the app's private data is refused before anything is created.
Result<ProfileSettings> apply_output_dir(WorkerState& state, const std::optional<std::string>& folder);

// Any thread. The folder view.
Result<ProfileSettings> read_profile_settings(SettingsPart& state);

// Any thread; stores the value unchanged (nothing is created) and writes the settings file.
Result<ProfileSettings> apply_profile_dir(WorkerState& state, const std::optional<std::string>& folder);

// Any thread.
Result<bool> read_headless_mode(SettingsPart& state);

// Any thread; takes the active id, profile folder and profile locks one after another.
Result<std::optional<std::string>> read_active_profile_id(SettingsPart& state);

// Any thread.
Result<PolicyConsentStatus> policy_consent_status(SettingsPart& state);

std::string serialize_profile_settings(const ProfileSettings& settings);
std::string serialize_policy_consent_status(const PolicyConsentStatus& status);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::ProfileSettings> {
  static const RecordSpec<ProfileSettings>& spec();
};
template <>
struct corvane::json::RecordTraits<corvane::PolicyConsentStatus> {
  static const RecordSpec<PolicyConsentStatus>& spec();
};
