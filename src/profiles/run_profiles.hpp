#pragma once
// Which profiles a run or a queue task takes, and whether they are free to start on.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct SettingsPart;

// Any thread; reads the active profile (its locks one at a time) unless a profile id is requested. The requested
// id trimmed, else the active profile, else none.
Result<std::vector<std::string>> resolve_run_profile_ids(SettingsPart& state,
                                                         const std::optional<std::string>& requested);

// Pure. The profiles a task occupies: its own ids, else the active profile when there is one.
std::vector<std::string> task_run_profiles(const std::vector<std::string>& own,
                                           const std::optional<std::string>& active);

// Pure. True when none of `wanted` is busy; a run on no particular profile is free only when nothing is busy.
bool profiles_are_free(const std::vector<std::string>& wanted, const std::vector<std::string>& busy);

}  // namespace corvane
