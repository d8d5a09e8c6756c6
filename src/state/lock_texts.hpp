/*
 * Holds the fixed failure texts that callers hand to a guarded setting's lock call, and that come
 * back to them as the error of a poisoned lock. The caller picks the text, so one setting can be
 * reported differently depending on the operation that met the failure. The literals live as long
 * as the program, so the pointers can be passed on without copying.
 */
#pragma once
// The texts a poisoned lock of WorkerState is reported with, one per reader.

namespace corvane::lock_text {

inline constexpr const char* worker_process = "Failed to lock worker process state";
inline constexpr const char* worker_entry_error = "Failed to lock worker entry error state";
// Shared by reading and changing the folder: read_output_settings, read_profile_settings and
// apply_output_dir report the same text.
inline constexpr const char* output_dir = "Failed to lock output settings";
inline constexpr const char* profiles_base_dir = "Failed to lock profiles base dir";
// The profile folder lock has one text per kind of reader.
inline constexpr const char* profile_dir_save = "Failed to lock profile dir";
// Used when the whole settings record is read and when apply_profile_dir stores a new folder.
inline constexpr const char* profile_dir_settings = "Failed to lock profile settings";
// Used while resolving the active profile id, where the folder is only the second choice after the
// stored id.
inline constexpr const char* profile_dir_selected = "Failed to lock selected profile dir";
// Covers the list that read_active_profile_id matches the id and folder against, the last of the
// three locks it takes.
inline constexpr const char* profiles = "Failed to lock profiles";
inline constexpr const char* proxies = "Failed to lock proxies";
inline constexpr const char* active_profile_id = "Failed to lock active profile id";
inline constexpr const char* headless_mode = "Failed to lock headless mode";
inline constexpr const char* public_url = "Failed to lock public url";
inline constexpr const char* api_enabled = "Failed to lock api enabled";
inline constexpr const char* api_key = "Failed to lock api key";
inline constexpr const char* api_profile_id = "Failed to lock api profile id";
inline constexpr const char* mcp_enabled = "Failed to lock mcp enabled";
inline constexpr const char* ai_api_enabled = "Failed to lock ai api enabled";
inline constexpr const char* auto_start_enabled = "Failed to lock auto start enabled";
inline constexpr const char* device_id = "Failed to lock device id";
inline constexpr const char* policy_consent_version = "Failed to lock policy consent version";
inline constexpr const char* policy_consent_accepted_at = "Failed to lock policy consent accepted at";
inline constexpr const char* sentry_enabled = "Failed to lock sentry enabled";
inline constexpr const char* cached_sentry_dsn = "Failed to lock cached sentry dsn";
inline constexpr const char* telemetry_enabled = "Failed to lock telemetry enabled";
inline constexpr const char* last_telemetry_sent_day = "Failed to lock last telemetry sent day";
inline constexpr const char* account_profile = "Failed to lock account profile";
inline constexpr const char* workflows = "Failed to lock workflows";
inline constexpr const char* queue_tasks = "Failed to lock queue tasks";
inline constexpr const char* browser_sessions = "Failed to lock browser sessions";
// The local HTTP API's wording for the same lock (answered with status 500).
inline constexpr const char* browser_sessions_http = "Failed to lock sessions";
inline constexpr const char* active_workflow_runs = "Failed to lock active workflow runs";

}  // namespace corvane::lock_text
