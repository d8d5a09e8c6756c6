/*
 * Answers questions about sessions, runs and profiles from the shared state. Each function takes
 * the one lock it needs, passes that lock's failure text on as its error, and returns copies, so
 * callers hold no reference into guarded data. The inner blocks end the lock's scope before the
 * sorting starts.
 */
#include "state/registries.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/session_state.hpp"
#include "state/settings_part.hpp"

namespace corvane {

Result<std::vector<std::string>> list_browser_session_profile_ids(SessionState& state) {
  std::vector<std::string> ids;
  {
    auto sessions = state.browser_sessions.lock(lock_text::browser_sessions);
    if (!sessions) return fail(sessions.error());
    for (const auto& [profile_id, session_id] : **sessions) ids.push_back(profile_id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<bool> has_running_workflow(SessionState& state) {
  auto runs = state.active_workflow_runs.lock(lock_text::active_workflow_runs);
  if (!runs) return fail(runs.error());
  // An empty profile_ids marks an exclusive run; with no active runs at all the answer is false.
  return std::any_of((*runs)->begin(), (*runs)->end(),
                     [](const auto& entry) { return entry.second.profile_ids.empty(); });
}

Result<std::vector<std::string>> list_active_workflow_runs(SessionState& state) {
  std::vector<std::string> ids;
  {
    auto runs = state.active_workflow_runs.lock(lock_text::active_workflow_runs);
    if (!runs) return fail(runs.error());
    // Exclusive runs add nothing here, as their list is empty; has_running_workflow reports those.
    for (const auto& [run_id, run] : **runs) ids.insert(ids.end(), run.profile_ids.begin(), run.profile_ids.end());
  }
  std::sort(ids.begin(), ids.end());
  // std::unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a,
  // b, b and then a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<std::vector<std::string>> resolve_profile_names(SettingsPart& state, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<std::string>{};
  auto profiles = state.profiles.lock(lock_text::profiles);
  if (!profiles) return fail(profiles.error());
  std::vector<std::string> names;
  for (const auto& id : ids) {
    auto found = std::find_if((*profiles)->begin(), (*profiles)->end(),
                              [&](const ProfileEntry& profile) { return profile.id == id; });
    // One unknown id fails the whole call, so a returned list matches the ids position by
    // position, repeats included.
    if (found == (*profiles)->end()) return fail(fmt::format("Profile not found: {}", id));
    names.push_back(found->name);
  }
  return names;
}

}  // namespace corvane
