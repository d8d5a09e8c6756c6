#pragma once
// Creating, editing, listing, deleting and selecting profiles, each change followed by a save of the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "state/profile_settings.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

// The optional values of a new profile, as the window or the HTTP API gives them.
struct NewProfileFields {
  std::optional<std::string> proxy = std::nullopt;
  std::optional<std::string> proxy_id = std::nullopt;
  std::optional<std::string> browser_type = std::nullopt;
  std::optional<std::string> remote_profile_id = std::nullopt;
  std::optional<std::string> remote_api_url = std::nullopt;
  std::optional<std::string> locale = std::nullopt;
};

// What an edit changes; absent fields keep their value.
struct ProfileChanges {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> proxy = std::nullopt;
  std::optional<std::string> proxy_id = std::nullopt;
  std::optional<std::string> browser_type = std::nullopt;
  std::optional<std::string> remote_profile_id = std::nullopt;
  std::optional<std::string> remote_api_url = std::nullopt;
};

// Any thread; one lock at a time, then save_settings. Appends a profile with a fresh id ("p" + milliseconds,
// unique among profiles), its folder under the profiles base folder (not created; a folder that exists on disk or
// belongs to another profile is taken, then "{name}_{ms}") and the default fingerprint of its creation time.
Result<ProfileEntry> create_profile_entry(WorkerState& state, const std::string& name, const NewProfileFields& fields);

// Any thread; then save_settings. Name and browser type change when not blank (trimmed); proxy when given (as
// passed); proxy id and the remote fields when given ("" clears); updatedAt always.
Result<ProfileEntry> update_profile_entry(WorkerState& state, const std::string& id, const ProfileChanges& changes);

// Any thread. A copy of every profile in stored order.
Result<std::vector<ProfileEntry>> list_profile_entries(WorkerState& state);

// Any thread; then save_settings. Removes every profile with the id and its folder (only when that lies inside a
// profiles base folder), clears the active id when it names it. False, saving nothing, when none had the id.
Result<bool> delete_profile_entry(WorkerState& state, const std::string& id);

// Any thread; then save_settings. Selects the profile's folder and makes it the active profile.
Result<ProfileSettings> select_profile(WorkerState& state, const std::string& id);

// Any thread; then save_settings. Stores the profile's own headless preference (none: follow the global switch).
Result<ProfileEntry> set_profile_headless_override(WorkerState& state, const std::string& id,
                                                   std::optional<bool> headless);

// Any thread. The profile the HTTP API's gateway uses, unchanged.
Result<std::optional<std::string>> get_api_profile_id(WorkerState& state);

// Any thread; then save_settings. Blank or absent clears; anything else is stored untrimmed and unchecked.
Status set_api_profile_id(WorkerState& state, const std::optional<std::string>& profile_id);

}  // namespace corvane
