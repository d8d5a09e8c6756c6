#pragma once
// The one application state every subsystem shares: fixed worker and folder values, every user setting behind its
// own lock, the runtime registries and the scheduler's wake-up signal.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/wake_signal.hpp"
#include "state/account_info.hpp"
#include "state/active_workflow_run.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_records.hpp"

namespace corvane {

// The running worker child process; defined by the worker subsystem.
struct WorkerProcess;

// Built once by build_worker_state, shared by reference for the whole run, never copied. Fields without a lock,
// except the atomics, are written only before the state is shared. Hold at most one lock at a time, and none
// across I/O, a network call, a wait or save_settings.
struct WorkerState {
  WorkerState() = default;
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;

  Guarded<std::shared_ptr<WorkerProcess>> worker_process;  // lock_text::worker_process
  std::string worker_host = "127.0.0.1";
  std::atomic<std::uint16_t> worker_port{0};
  bool worker_port_pinned = false;
  Guarded<std::string> worker_instance_id;  // launcher keeps the old id, health check compares with "" when poisoned
  std::optional<std::filesystem::path> worker_entry;
  Guarded<std::optional<std::string>> worker_entry_error;  // lock_text::worker_entry_error
  std::optional<std::filesystem::path> mcp_binary;
  std::optional<std::filesystem::path> cloak_bin_dir;
  std::filesystem::path cloak_cache_dir;
  std::filesystem::path app_data_dir;
  std::string python_bin;
  std::filesystem::path settings_path;
  std::string default_profile_dir;
  std::filesystem::path default_output_dir;
  std::filesystem::path default_profiles_base_dir;

  Guarded<std::filesystem::path> output_dir;                  // lock_text::output_dir
  Guarded<std::filesystem::path> profiles_base_dir;           // lock_text::profiles_base_dir
  Guarded<std::optional<std::string>> profile_dir;            // lock_text::profile_dir_*
  Guarded<std::vector<ProfileEntry>> profiles;                // lock_text::profiles
  Guarded<std::vector<ProxyEntry>> proxies;                   // lock_text::proxies
  Guarded<std::optional<std::string>> active_profile_id;      // lock_text::active_profile_id
  Guarded<bool> headless_mode;                                // lock_text::headless_mode
  Guarded<std::optional<std::string>> public_url;             // lock_text::public_url
  Guarded<bool> api_enabled;                                  // lock_text::api_enabled
  Guarded<std::optional<std::string>> api_key;                // lock_text::api_key
  Guarded<std::optional<std::string>> api_profile_id;         // lock_text::api_profile_id
  Guarded<bool> mcp_enabled;                                  // lock_text::mcp_enabled
  Guarded<bool> ai_api_enabled;                               // lock_text::ai_api_enabled
  Guarded<bool> auto_start_enabled;                           // lock_text::auto_start_enabled
  Guarded<std::optional<std::string>> device_id;              // lock_text::device_id
  Guarded<std::optional<std::string>> policy_consent_version; // lock_text::policy_consent_version
  Guarded<std::optional<std::int64_t>> policy_consent_accepted_at;  // lock_text::policy_consent_accepted_at
  Guarded<bool> sentry_enabled;                               // lock_text::sentry_enabled
  Guarded<std::optional<std::string>> cached_sentry_dsn;      // lock_text::cached_sentry_dsn
  Guarded<bool> telemetry_enabled;                            // lock_text::telemetry_enabled
  Guarded<std::optional<std::string>> last_telemetry_sent_day;  // lock_text::last_telemetry_sent_day
  Guarded<std::optional<AccountInfo>> account_profile;        // lock_text::account_profile

  std::string worker_token;
  std::filesystem::path user_flows_dir;
  std::filesystem::path flow_covers_dir;
  std::filesystem::path store_manifest_path;

  Guarded<std::vector<WorkflowDefinition>> workflows;  // lock_text::workflows
  Guarded<std::vector<QueueTaskRecord>> queue_tasks;   // lock_text::queue_tasks, in queue order
  std::atomic<std::uint64_t> queue_task_counter{1};    // fetch_add(1) gives the next number

  Guarded<std::map<std::string, std::string>> browser_sessions;  // profile id -> session id; lock_text::browser_sessions
  // Wakes the queue scheduler: announce, check, then wait; a wake with nobody announced is not kept.
  std::shared_ptr<WakeSignal> scheduler_notify = std::make_shared<WakeSignal>();
  Guarded<std::map<std::uint64_t, ActiveWorkflowRun>> active_workflow_runs;  // lock_text::active_workflow_runs
  std::atomic<std::uint64_t> run_counter{1};  // fetch_add(1) gives the next run number

  // Held by save_settings / write_settings_file across snapshot and write; taken before any lock above.
  std::mutex settings_save_mutex;
};

// Any thread, no lock: "http://" + worker_host + ":" + the current worker_port.
std::string worker_base_url(const WorkerState& state);

}  // namespace corvane
