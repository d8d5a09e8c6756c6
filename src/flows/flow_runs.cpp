/*
 * Builds the JSON body of a window run, starts the run on a thread of its own and posts signals to
 * runs already going. start_window_run does the guard check, the launch lookup and the request on
 * the caller's thread, then moves the worker handle and both texts into the task. From there on
 * the outcome reaches the window as events from forward_runner_events, not through the returned
 * run id.
 */
#include "flows/flow_runs.hpp"

#include "base/spawn.hpp"
#include "flows/runner_events.hpp"

namespace corvane::flows {
namespace {

// The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler would
// throw.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The run id as one path segment: unreserved bytes stay, every other byte is percent-encoded, so an id cannot
// reach another route of the worker.
std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 0x7F still gives two table indexes from 0 to 15. In "a/b" the
  // slash is 0x2F: indexes 2 and 15 pick '2' and 'F', giving "a%2Fb".
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

Json build_window_run_request(const WindowRunArgs& args, const std::optional<RunLaunchFields>& launch) {
  Json request = Json::object();
  request["flow"] = args.flow;
  request["run_id"] = args.run_id;
  request["source"] = "canvas";
  if (args.profile_id) request["profile_id"] = *args.profile_id;
  if (args.input_vars) request["vars"] = *args.input_vars;
  request["keep_tab"] = args.keep_tab.value_or(false);
  // An explicit override beats the profile, also when it is false: override false with a headless
  // profile sends false. With neither launch options nor an override the key is left out.
  if (launch) {
    request["headless"] = args.headless_override.value_or(launch->headless);
    request["profile_dir"] = launch->profile_dir;
    request["browser_type"] = launch->browser_type;
    if (launch->remote_api_url) request["remote_api_url"] = *launch->remote_api_url;
    if (launch->remote_profile_id) request["remote_profile_id"] = *launch->remote_profile_id;
    if (launch->locale) request["locale"] = *launch->locale;
  } else if (args.headless_override) {
    request["headless"] = *args.headless_override;
  }
  return request;
}

Result<std::string> start_window_run(FlowWorker worker, Emitter& emitter, const LaunchResolver& resolve_launch,
                                     WindowRunArgs args) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  // Read after the guard, which may launch a worker, and before the handle is moved into the task.
  auto run_url = worker.base_url() + "/runner/run";
  std::optional<RunLaunchFields> launch;
  if (resolve_launch) {
    if (auto resolved = resolve_launch(args.profile_id)) launch = std::move(*resolved);
  }
  auto request = dump_json(build_window_run_request(args, launch));
  auto run_id = args.run_id;
  spawn("flow-run",
        [worker = std::move(worker), &emitter, run_url = std::move(run_url), request = std::move(request)]() mutable {
          forward_runner_events(emitter, std::move(worker), std::move(run_url), std::move(request));
        });
  return run_id;
}

Status send_run_signal(FlowWorker& worker, const std::string& run_id, const std::string& signal,
                       std::string_view failure_prefix) {
  const Json body = {{"signal", signal}};
  auto reply = worker.post_json(worker.base_url() + "/runner/signal/" + path_segment(run_id), dump_json(body));
  // The worker's answer is not read: any status, also for a run it does not know, is a delivered signal.
  if (!reply) return fail(std::string(failure_prefix) + reply.error());
  return {};
}

}  // namespace corvane::flows
