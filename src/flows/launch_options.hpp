#pragma once
// The browser fields of a window run, from the profile list held in the state.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "flows/flow_runs.hpp"

namespace corvane {
struct SettingsPart;
}

namespace corvane::flows {

// Any thread; the launch options of the profile (resolve_profile_launch_options) as the fields of a window run.
Result<RunLaunchFields> resolve_run_launch(SettingsPart& state, const std::optional<std::string>& profile_id);

}  // namespace corvane::flows
