#pragma once
// The settings part of the shared state: fixed folders, every user setting behind its own lock, the workflow list
// and the save mutex.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "state/account_info.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_records.hpp"

namespace corvane {

// The saves waiting for the settings file's next write: the write answers every save that joined its batch before
// its snapshot was taken. `mutex` is never held with any other lock, nor across the write.
struct PendingSettingsSaves {
  struct Batch {
    bool done = false;
    Status status;
  };
  std::mutex mutex;
  std::condition_variable written;
  std::shared_ptr<Batch> next;  // the batch the next write answers; none when no save waits
  bool writing = false;
};

// Locks: one Guarded per setting; hold one at a time and none across I/O or save_settings. settings_save_mutex is
// held by save_settings / write_settings_file across snapshot and write and is taken before any setting's lock.
// The plain folder fields are written only before the state is shared.
struct SettingsPart {
  std::filesystem::path app_data_dir;
  std::filesystem::path settings_path;
  std::string default_profile_dir;
  std::filesystem::path default_output_dir;
  std::filesystem::path default_profiles_base_dir;

  Guarded<std::filesystem::path> output_dir;                        // lock_text::output_dir
  Guarded<std::filesystem::path> profiles_base_dir;                 // lock_text::profiles_base_dir
  Guarded<std::optional<std::string>> profile_dir;                  // lock_text::profile_dir_*
  Guarded<std::vector<ProfileEntry>> profiles;                      // lock_text::profiles
  Guarded<std::vector<ProxyEntry>> proxies;                         // lock_text::proxies
  Guarded<std::optional<std::string>> active_profile_id;            // lock_text::active_profile_id
  Guarded<bool> headless_mode;                                      // lock_text::headless_mode
  Guarded<std::optional<std::string>> public_url;                   // lock_text::public_url
  Guarded<bool> api_enabled;                                        // lock_text::api_enabled
  Guarded<std::optional<std::string>> api_key;                      // lock_text::api_key
  Guarded<std::optional<std::string>> api_profile_id;               // lock_text::api_profile_id
  Guarded<bool> mcp_enabled;                                        // lock_text::mcp_enabled
  Guarded<bool> ai_api_enabled;                                     // lock_text::ai_api_enabled
  Guarded<bool> auto_start_enabled;                                 // lock_text::auto_start_enabled
  Guarded<std::optional<std::string>> device_id;                    // lock_text::device_id
  Guarded<std::optional<std::string>> policy_consent_version;       // lock_text::policy_consent_version
  Guarded<std::optional<std::int64_t>> policy_consent_accepted_at;  // lock_text::policy_consent_accepted_at
  Guarded<bool> sentry_enabled;                                     // lock_text::sentry_enabled
  Guarded<std::optional<std::string>> cached_sentry_dsn;            // lock_text::cached_sentry_dsn
  Guarded<bool> telemetry_enabled;                                  // lock_text::telemetry_enabled
  Guarded<std::optional<std::string>> last_telemetry_sent_day;      // lock_text::last_telemetry_sent_day
  Guarded<std::optional<AccountInfo>> account_profile;              // lock_text::account_profile

  std::filesystem::path user_flows_dir;
  std::filesystem::path flow_covers_dir;
  std::filesystem::path store_manifest_path;

  Guarded<std::vector<WorkflowDefinition>> workflows;  // lock_text::workflows

  std::mutex settings_save_mutex;
  PendingSettingsSaves pending_saves;
};

}  // namespace corvane
