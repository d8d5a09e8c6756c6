#pragma once
// Read-only queries over the open browser sessions, the active workflow runs and the profile names. Each query
// copies under one lock and sorts or converts after releasing it.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct SessionState;
struct SettingsPart;

// Any thread. Profile ids with an open browser session, in byte order.
Result<std::vector<std::string>> list_browser_session_profile_ids(SessionState& state);

// Any thread. True when an active run occupies no particular profile (an exclusive run).
Result<bool> has_running_workflow(SessionState& state);

// Any thread. Every profile id occupied by an active run, in byte order, each once.
Result<std::vector<std::string>> list_active_workflow_runs(SessionState& state);

// Any thread. The names of the given profiles in the same order; an empty list takes no lock.
Result<std::vector<std::string>> resolve_profile_names(SettingsPart& state, const std::vector<std::string>& ids);

}  // namespace corvane
