/*
 * Turns a run request into the JSON body for the worker and builds two fixed-shape events for a
 * run's stream.
 */
#include "types/runner_records.hpp"

namespace corvane {

nlohmann::json runner_run_request_body(const RunnerRunRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  if (request.flow) body["flow"] = *request.flow;
  body["run_id"] = request.run_id;
  body["source"] = request.source;
  if (request.profile_id) body["profile_id"] = *request.profile_id;
  if (request.vars) body["vars"] = *request.vars;
  // The condition asks whether the optional is set, so an explicit false is still sent and only an
  // unset flag is left out. The same holds for headless.
  if (request.keep_tab) body["keep_tab"] = *request.keep_tab;
  if (request.headless) body["headless"] = *request.headless;
  if (request.profile_dir) body["profile_dir"] = *request.profile_dir;
  if (request.browser_type) body["browser_type"] = *request.browser_type;
  if (request.remote_api_url) body["remote_api_url"] = *request.remote_api_url;
  if (request.remote_profile_id) body["remote_profile_id"] = *request.remote_profile_id;
  if (request.locale) body["locale"] = *request.locale;
  return body;
}

RunnerEvent runner_error_event(std::string_view text) {
  return nlohmann::json{{"type", "error"}, {"error", std::string(text)}};
}

// The double braces matter: a list of key and value pairs becomes an object, while a single pair
// of braces would give the array ["type", "flow_stream_end"].
RunnerEvent runner_stream_end_event() { return nlohmann::json{{"type", "flow_stream_end"}}; }

}  // namespace corvane
