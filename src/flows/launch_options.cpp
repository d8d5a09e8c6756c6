#include "flows/launch_options.hpp"

#include "profiles/launch_options.hpp"

namespace corvane::flows {

Result<RunLaunchFields> resolve_run_launch(SettingsPart& state, const std::optional<std::string>& profile_id) {
  auto options = resolve_profile_launch_options(state, profile_id);
  if (!options) return fail(options.error());
  // A window run never carries the proxy; the worker reads it from the settings file.
  return RunLaunchFields{.profile_dir = std::move(options->profile_dir),
                         .browser_type = std::move(options->browser_type),
                         .headless = options->headless,
                         .remote_api_url = std::move(options->remote_api_url),
                         .remote_profile_id = std::move(options->remote_profile_id),
                         .locale = std::move(options->locale)};
}

}  // namespace corvane::flows
