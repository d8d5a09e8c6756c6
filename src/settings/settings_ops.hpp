#pragma once
// Bodies of the settings, consent and HTTP API setting commands: each changes one part of the state under its
// lock, then saves the whole settings file (no lock held meanwhile). A failed save leaves the value in memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "state/profile_settings.hpp"

namespace corvane {

struct SettingsPart;
struct WorkerState;

// What the crash-report switch tells the crash reporter and the account services, registered as a shared state
// by whoever provides them; without it the switch is only stored and saved.
struct CrashReportLink {
  std::function<void(bool)> set_active;                             // the reporter's process-wide switch
  std::function<void(const std::string& session)> refresh_account;  // starts the account refresh task
  std::function<void()> clear_user;                                 // forgets the crash-report user
};

// Any thread. The switch under its lock.
Result<bool> read_switch(Guarded<bool>& part, const char* lock_failure);

// Any thread. Stores the value, then saves.
Status store_switch(WorkerState& state, Guarded<bool>& part, const char* lock_failure, bool value);

// Stores the switch, asks `facility` to match it; "Failed to update login item: {}" (and no save) when it cannot.
Status set_auto_start_enabled(WorkerState& state, bool enabled, const std::function<Status(bool)>& facility);

// Stores the switch, tells `link` (when given), saves.
Status set_sentry_enabled(WorkerState& state, bool enabled, const CrashReportLink* link);

// Checks the version ("v1.1" exactly), keeps or makes the device id, stores version and `now_seconds`, saves.
Result<PolicyConsentStatus> record_policy_consent(WorkerState& state, const std::string& version,
                                                  std::int64_t now_seconds);

// Pure. Trimmed, every trailing "/" removed; none when nothing is left.
std::optional<std::string> normalize_public_url(const std::optional<std::string>& url);

Result<std::optional<std::string>> read_public_url(SettingsPart& state);
Status set_public_url(WorkerState& state, const std::optional<std::string>& url);

// A new 43-character key replaces the stored one (also one taken from the environment), then the save.
Result<std::string> regenerate_api_key(WorkerState& state);

}  // namespace corvane
