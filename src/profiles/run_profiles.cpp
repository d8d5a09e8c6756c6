/*
 * Turns a requested id, a task's own ids or the active profile into the list of profiles to
 * occupy, and tests that list against the busy ones. An empty list means no particular profile.
 */
#include "profiles/run_profiles.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "state/profile_settings.hpp"

namespace corvane {

Result<std::vector<std::string>> resolve_run_profile_ids(SettingsPart& state,
                                                         const std::optional<std::string>& requested) {
  if (requested && !is_blank_text(*requested)) return std::vector<std::string>{std::string(trim_text(*requested))};
  auto active = read_active_profile_id(state);
  if (!active) return fail(active.error());
  if (!*active) return std::vector<std::string>{};
  return std::vector<std::string>{**active};
}

std::vector<std::string> task_run_profiles(const std::vector<std::string>& own,
                                           const std::optional<std::string>& active) {
  if (own.empty() && active) return {*active};
  return own;
}

bool profiles_are_free(const std::vector<std::string>& wanted, const std::vector<std::string>& busy) {
  // Wanted {} with busy {"p1"} is not free; wanted {"p2"} with the same busy list is. One shared
  // id is enough to refuse.
  if (wanted.empty()) return busy.empty();
  return std::none_of(wanted.begin(), wanted.end(),
                      [&](const std::string& id) { return std::find(busy.begin(), busy.end(), id) != busy.end(); });
}

}  // namespace corvane
