#pragma once
// The settings file's record: 23 snake_case keys, written pretty in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

// Default-constructed, it is the empty record that stands for a missing file (every switch false).
struct PersistedConfig {
  std::optional<std::string> profile_dir;
  std::optional<std::string> output_dir;
  std::vector<ProfileEntry> profiles;
  std::vector<ProxyEntry> proxies;
  std::optional<std::string> active_profile_id;
  std::optional<std::string> profiles_base_dir;
  bool headless_mode = false;
  std::optional<std::string> public_url;
  std::vector<WorkflowDefinition> workflows;
  std::vector<QueueTaskRecord> queue_tasks;
  bool api_enabled = false;
  std::optional<std::string> api_key;
  std::optional<std::string> api_profile_id;
  bool mcp_enabled = false;
  bool ai_api_enabled = false;
  bool auto_start_enabled = false;  // a key missing from an existing file reads true
  std::optional<std::string> device_id;
  std::optional<std::string> policy_consent_version;
  std::optional<std::int64_t> policy_consent_accepted_at;
  bool sentry_enabled = false;
  std::optional<std::string> cached_sentry_dsn;
  bool telemetry_enabled = false;  // a key missing from an existing file reads true
  std::optional<std::string> last_telemetry_sent_day;
};

// Pure. The file's text: two-space indent, every key, absent values as null, no line break at the end.
Result<std::string> serialize_persisted_config(const PersistedConfig& config);

// Pure. Reads a whole settings file strictly; the error is the reader's message with line and column.
Result<PersistedConfig> read_persisted_config(std::string_view text);

// True when none of the folders, the active profile, the headless switch and the four lists is set.
bool is_blank(const PersistedConfig& config);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::PersistedConfig> {
  static const RecordSpec<PersistedConfig>& spec();
};
