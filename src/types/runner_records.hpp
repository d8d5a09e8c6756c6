#pragma once
// The flow-run request sent to the worker and the run events passed to the window.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Body of POST "/runner/run" (and "/runner/run-flow/{id}"); snake_case keys, written as free JSON (keys in
// byte order). Unset members are left out of the body, never written as null.
struct RunnerRunRequest {
  std::optional<nlohmann::json> flow;  // passed through unchanged
  std::string run_id;
  std::string source;  // "canvas" or "rest"
  std::optional<std::string> profile_id;
  std::optional<nlohmann::json> vars;
  std::optional<bool> keep_tab;
  std::optional<bool> headless;
  std::optional<std::string> profile_dir;
  std::optional<std::string> browser_type;
  std::optional<std::string> remote_api_url;
  std::optional<std::string> remote_profile_id;
  std::optional<std::string> locale;
};

// The request as a JSON object; write it with json::write_value.
nlohmann::json runner_run_request_body(const RunnerRunRequest& request);

// One event of a run's stream: a free JSON value, normally an object with a string "type".
using RunnerEvent = nlohmann::json;

// {"type": "error", "error": text}
RunnerEvent runner_error_event(std::string_view text);

// {"type": "flow_stream_end"}
RunnerEvent runner_stream_end_event();

}  // namespace corvane
