#pragma once
// Records of the local HTTP API: its status and endpoint catalogue, flow runs and jobs, workflow runs and the
// workflow-run request. camelCase keys, compact; times are Unix milliseconds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

struct RestApiEndpoint {
  std::string method;
  std::string path;
  std::string summary;
  std::string description;
};

// "authEnabled" is always written as whether api_key holds a value.
struct RestApiInfo {
  bool running = false;
  std::string host;
  std::uint16_t port = 0;
  std::string base_url;
  std::string docs_url;
  std::string docs_json_url;
  std::optional<std::string> error;
  std::vector<RestApiEndpoint> endpoints;
  bool auth_enabled = false;
  bool enabled = false;
  std::optional<std::string> api_key;
  std::optional<std::string> public_url;
};

struct FlowRunResponse {
  std::string run_id;
  std::string flow_id;
  std::string status;
  bool success = false;
  std::optional<nlohmann::json> output;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
};

struct FlowJobRecord {
  std::string id;
  std::string flow_id;
  std::string status;
  std::optional<nlohmann::json> inputs;
  std::optional<std::string> profile_id;
  std::optional<nlohmann::json> output;
  std::optional<std::string> error;
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

struct RestWorkflowRun {
  std::string id;
  std::string workflow_id;
  std::string mode;
  std::string status;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> finished_at;
  std::uint64_t prompt_count = 0;
  std::optional<std::string> profile_id;
  std::optional<std::string> error;
  std::optional<nlohmann::json> result;
};

// Body of the workflow-run routes; every key optional. Kept as free JSON (see below).
struct RestWorkflowRunRequest {
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> prompts;
  std::optional<std::string> style_hint;
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  std::optional<std::string> profile_id;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
};

// The request as a free JSON object: all ten keys, null for absent values (written in key byte order).
nlohmann::json serialize_rest_workflow_run_request(const RestWorkflowRunRequest& request);

// Full copies; the HTTP API hands out copies and keeps its own records.
inline FlowJobRecord clone_flow_job_record(const FlowJobRecord& record) { return record; }
inline RestWorkflowRun clone_rest_workflow_run(const RestWorkflowRun& record) { return record; }

}  // namespace corvane

CORVANE_RECORD(RestApiEndpoint)
CORVANE_RECORD(RestApiInfo)
CORVANE_RECORD(FlowRunResponse)
CORVANE_RECORD(FlowJobRecord)
CORVANE_RECORD(RestWorkflowRun)
CORVANE_RECORD(RestWorkflowRunRequest)
