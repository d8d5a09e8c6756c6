/*
 * Converts the settings record to and from JSON text and tells whether a record holds anything
 * substantial. Both directions rest on one table that pairs each JSON key with its member and with
 * the value taken when the key is missing. A new setting therefore needs a member in the record
 * and an entry in this table.
 */
#include "state/persisted_config.hpp"

#include "types/json/json.hpp"

namespace corvane {

Result<std::string> serialize_persisted_config(const PersistedConfig& config) { return json::write_pretty(config); }

Result<PersistedConfig> read_persisted_config(std::string_view text) { return json::read<PersistedConfig>(text); }

// Looks at nine members only. A record holding just an api_key or a public_url still counts as
// blank, as does one where only the consent or telemetry values are set.
bool is_blank(const PersistedConfig& c) {
  return !c.profile_dir && !c.output_dir && !c.active_profile_id && !c.profiles_base_dir && !c.headless_mode &&
         c.profiles.empty() && c.proxies.empty() && c.workflows.empty() && c.queue_tasks.empty();
}

}  // namespace corvane

namespace corvane::json {

// The defaults here apply to keys missing from a text that is being read, not to a
// default-constructed record. Reading "{}" gives auto_start_enabled and telemetry_enabled as true,
// while PersistedConfig{} holds false for both.
const RecordSpec<PersistedConfig>& RecordTraits<PersistedConfig>::spec() {
  using C = PersistedConfig;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first initialisation thread-safe.
  static const RecordSpec<C> s(
      "PersistedConfig",
      {
          field("profile_dir", &C::profile_dir).or_default(std::nullopt),
          field("output_dir", &C::output_dir).or_default(std::nullopt),
          field("profiles", &C::profiles).or_default({}),
          field("proxies", &C::proxies).or_default({}),
          field("active_profile_id", &C::active_profile_id).or_default(std::nullopt),
          field("profiles_base_dir", &C::profiles_base_dir).or_default(std::nullopt),
          field("headless_mode", &C::headless_mode).or_default(false),
          field("public_url", &C::public_url).or_default(std::nullopt),
          field("workflows", &C::workflows).or_default({}),
          field("queue_tasks", &C::queue_tasks).or_default({}),
          field("api_enabled", &C::api_enabled).or_default(false),
          field("api_key", &C::api_key).or_default(std::nullopt),
          field("api_profile_id", &C::api_profile_id).or_default(std::nullopt),
          field("mcp_enabled", &C::mcp_enabled).or_default(false),
          field("ai_api_enabled", &C::ai_api_enabled).or_default(false),
          field("auto_start_enabled", &C::auto_start_enabled).or_default(true),
          field("device_id", &C::device_id).or_default(std::nullopt),
          field("policy_consent_version", &C::policy_consent_version).or_default(std::nullopt),
          field("policy_consent_accepted_at", &C::policy_consent_accepted_at).or_default(std::nullopt),
          field("sentry_enabled", &C::sentry_enabled).or_default(false),
          field("cached_sentry_dsn", &C::cached_sentry_dsn).or_default(std::nullopt),
          field("telemetry_enabled", &C::telemetry_enabled).or_default(true),
          field("last_telemetry_sent_day", &C::last_telemetry_sent_day).or_default(std::nullopt),
      });
  return s;
}

}  // namespace corvane::json
