#pragma once
// Bodies of the flow run, stream and queue routes: snake_case keys, every key optional, null counts as absent.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rest_api/http_types.hpp"
#include "types/json/record.hpp"

namespace corvane {

struct FlowRunApiOptions {
  std::optional<bool> keep_tab;
  // Not a key of the record's own form: taken from "options.headless" by camel_run_options.
  std::optional<bool> headless;
};

struct FlowRunApiRequest {
  std::optional<nlohmann::json> inputs;
  std::optional<std::string> profile_id;
  std::optional<FlowRunApiOptions> options;
};

struct FlowJobRequest {
  std::optional<nlohmann::json> inputs;
  std::optional<std::string> profile_id;
};

// Pure. The "profileId" string of a JSON object body, for readers that take it when "profile_id" is absent.
std::optional<std::string> camel_profile_id(const HttpRequest& request);

// Pure. The boolean "options.headless" of a JSON object body (the API document's run option), or none.
std::optional<bool> camel_headless(const HttpRequest& request);

}  // namespace corvane

CORVANE_RECORD(FlowRunApiOptions)
CORVANE_RECORD(FlowRunApiRequest)
CORVANE_RECORD(FlowJobRequest)
