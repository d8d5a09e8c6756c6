#pragma once
// The launch options of each profile of a multi-profile batch (the one-profile runs use
// resolve_profile_launch_options of the profiles subsystem).

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

// Any thread; takes the proxies lock, then (when the profile has no override) the headless lock, one at a time;
// the caller may hold the profiles lock. The options of the profile with exactly that id.
Result<BrowserLaunchOptions> launch_options_for_profile(const std::string& profile_id,
                                                        const std::vector<ProfileEntry>& profiles, WorkerState& state);

}  // namespace corvane
