#pragma once
// Flow runs started from the window: the run request, the detached forwarding task, stop and the run signals.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/emitter.hpp"
#include "base/result.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_worker.hpp"

namespace corvane::flows {

// The decoded arguments of a window run.
struct WindowRunArgs {
  Json flow;
  std::string run_id;
  std::optional<Json> input_vars;  // absent when not given or null
  std::optional<std::string> profile_id;
  std::optional<bool> headless_override;
  std::optional<bool> keep_tab;
};

// The browser fields of a run, taken from the profile's launch options.
struct RunLaunchFields {
  std::string profile_dir;
  std::string browser_type;
  bool headless = false;
  std::optional<std::string> remote_api_url;
  std::optional<std::string> remote_profile_id;
  std::optional<std::string> locale;
};

// Launch options of the given profile (none: the active one, else the default profile folder), or a failure text.
using LaunchResolver = std::function<Result<RunLaunchFields>(const std::optional<std::string>& profile_id)>;

// The body of a window run for the worker's "/runner/run"; keys in byte order; the proxy is never part of it.
Json build_window_run_request(const WindowRunArgs& args, const std::optional<RunLaunchFields>& launch);

// Any thread; blocks on the worker guard. Makes sure the worker is healthy, resolves the launch options (a failure
// is dropped), builds the request and starts the forwarding task on a thread of its own; answers the run id at once.
// `emitter` must live until the application exits: the task holds it for the whole run.
Result<std::string> start_window_run(FlowWorker worker, Emitter& emitter, const LaunchResolver& resolve_launch,
                                     WindowRunArgs args);

// Any thread; blocks on the worker. Posts {"signal": signal} to "/runner/signal/{run_id}" without the guard.
// Fails with `failure_prefix` + the cause only when no reply arrives; any status the worker answers is success.
Status send_run_signal(FlowWorker& worker, const std::string& run_id, const std::string& signal,
                       std::string_view failure_prefix);

inline constexpr std::string_view kStopFailedText = "Failed to stop run: ";
inline constexpr std::string_view kSignalFailedText = "Failed to signal run: ";

}  // namespace corvane::flows
