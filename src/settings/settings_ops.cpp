/*
 * Reads and changes single settings held in memory and writes the settings file after a change.
 * The inner braces end each lock before the next one is taken, and before a callback or
 * save_settings runs; keep them when adding steps. A lock that cannot be taken ends the call with
 * its own text, ahead of any save. Values that need work, such as a normalized URL or a new token,
 * are made outside the locks.
 */
#include "settings/settings_ops.hpp"

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/secret_store.hpp"
#include "state/settings_file.hpp"
#include "state/token.hpp"
#include "state/worker_state.hpp"

namespace corvane {

Result<bool> read_switch(Guarded<bool>& part, const char* lock_failure) {
  auto access = part.lock(lock_failure);
  if (!access) return fail(access.error());
  // The bool is copied into the result before `access` goes out of scope and gives up the lock.
  return **access;
}

Status store_switch(WorkerState& state, Guarded<bool>& part, const char* lock_failure, bool value) {
  {
    auto access = part.lock(lock_failure);
    if (!access) return fail(access.error());
    **access = value;
  }
  return save_settings(state);
}

Status set_auto_start_enabled(WorkerState& state, bool enabled, const std::function<Status(bool)>& facility) {
  {
    auto access = state.auto_start_enabled.lock(lock_text::auto_start_enabled);
    if (!access) return fail(access.error());
    **access = enabled;
  }
  // The facility comes before the save, so the file records the new value only once the login item
  // has followed it.
  if (auto changed = facility(enabled); !changed) return fail("Failed to update login item: " + changed.error());
  return save_settings(state);
}

Status set_sentry_enabled(WorkerState& state, bool enabled, const CrashReportLink* link) {
  {
    auto access = state.sentry_enabled.lock(lock_text::sentry_enabled);
    if (!access) return fail(access.error());
    **access = enabled;
  }
  if (link) {
    // Each callback may be left empty, and calling an empty std::function throws, so each is
    // tested first.
    if (link->set_active) link->set_active(enabled);
    if (enabled && link->refresh_account) {
      auto session = read_account_session();
      // A session that cannot be read, or none stored, only skips the refresh; the switch is still
      // saved below.
      if (session && *session) link->refresh_account(**session);
    } else if (!enabled && link->clear_user) {
      link->clear_user();
    }
  }
  return save_settings(state);
}

Result<PolicyConsentStatus> record_policy_consent(WorkerState& state, const std::string& version,
                                                  std::int64_t now_seconds) {
  // The id is copied before the version check, and nothing is written until that check has passed,
  // so a mismatch leaves the state unchanged.
  std::optional<std::string> device_id;
  {
    auto access = state.device_id.lock(lock_text::device_id);
    if (!access) return fail(access.error());
    device_id = **access;
  }
  // The comparison is exact: a stray space or a different letter case is a mismatch.
  if (version != kCurrentPolicyVersion) {
    return fail(std::string("Policy version mismatch: expected ") + kCurrentPolicyVersion + ", got " + version);
  }
  // An id that already exists is kept, so repeated consents stay under one device id.
  if (!device_id) device_id = generate_token();
  {
    auto access = state.device_id.lock(lock_text::device_id);
    if (!access) return fail(access.error());
    **access = device_id;
  }
  {
    auto access = state.policy_consent_version.lock(lock_text::policy_consent_version);
    if (!access) return fail(access.error());
    **access = version;
  }
  {
    // A clock set before 1970 gives a negative time, which is stored as 0.
    auto access = state.policy_consent_accepted_at.lock(lock_text::policy_consent_accepted_at);
    if (!access) return fail(access.error());
    **access = now_seconds < 0 ? 0 : now_seconds;
  }
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return policy_consent_status(state);
}

std::optional<std::string> normalize_public_url(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  std::string text(trim_text(*url));
  while (!text.empty() && text.back() == '/') text.pop_back();
  // " host/a// " comes out as "host/a", while "///" loses every character and counts as no URL.
  if (text.empty()) return std::nullopt;
  return text;
}

Result<std::optional<std::string>> read_public_url(SettingsPart& state) {
  auto access = state.public_url.lock(lock_text::public_url);
  if (!access) return fail(access.error());
  return **access;
}

Status set_public_url(WorkerState& state, const std::optional<std::string>& url) {
  auto value = normalize_public_url(url);
  {
    auto access = state.public_url.lock(lock_text::public_url);
    if (!access) return fail(access.error());
    **access = std::move(value);
  }
  return save_settings(state);
}

Result<std::string> regenerate_api_key(WorkerState& state) {
  std::string key = generate_token();
  {
    auto access = state.api_key.lock(lock_text::api_key);
    if (!access) return fail(access.error());
    **access = key;
  }
  // The state got a copy, so the local `key` is still whole and can be returned without taking the
  // lock again.
  if (auto saved = save_settings(state); !saved) return fail(saved.error());
  return key;
}

}  // namespace corvane
