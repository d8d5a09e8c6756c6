#pragma once
// Image-run bodies sent to the worker and the worker's replies, including the batch stream's tagged lines.
// snake_case keys; the nested steps keep their camelCase form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/json/record.hpp"
#include "types/json/tagged.hpp"
#include "types/profile_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

// Body of POST "/execute-workflow".
struct ImageRunWorkerRequest {
  std::string workflow_id;
  std::string prompt;
  std::optional<std::string> style_hint;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
  std::uint64_t manual_login_timeout_sec = 0;
  std::optional<std::vector<WorkflowStep>> workflow_steps;
  std::optional<std::string> save_dir;
  std::string profile_dir;
  std::optional<std::string> proxy;
  bool headless = false;
  std::optional<std::string> browser_type;
  std::optional<std::string> remote_api_url;
  std::optional<std::string> remote_profile_id;
};

// Body of POST "/execute-workflow-batch" and "/execute-workflow-batch-stream".
struct ImageBatchWorkerRequest {
  std::string workflow_id;
  std::vector<std::string> prompts;
  std::optional<std::string> style_hint;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
  std::uint64_t manual_login_timeout_sec = 0;
  std::optional<std::vector<WorkflowStep>> workflow_steps;
  std::optional<std::string> save_dir;
  std::string profile_dir;
  std::optional<std::string> proxy;
  bool headless = false;
  std::string browser_type;
  std::optional<std::string> remote_api_url;
  std::optional<std::string> remote_profile_id;
};

// Body of POST "/execute-workflow-multi-profile-stream".
struct MultiProfileBatchWorkerRequest {
  std::string workflow_id;
  std::vector<std::string> prompts;
  std::optional<std::string> style_hint;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
  std::uint64_t manual_login_timeout_sec = 0;
  std::optional<std::vector<WorkflowStep>> workflow_steps;
  std::optional<std::string> save_dir;
  std::vector<BrowserLaunchOptions> profiles;
};

// Reply of "/execute-workflow".
struct WorkerWhiskRunResponse {
  std::string task_id;
  std::string status;
  std::string prompt;
  std::string image_path;
  std::string preview_data_url;
  std::vector<std::string> logs;
  std::optional<std::string> error;
};

// One prompt's result in a batch.
struct WorkerWhiskBatchItemResponse {
  std::uint64_t index = 0;
  std::string task_id;
  std::string status;
  std::string prompt;
  std::string image_path;
  std::string preview_data_url;
  std::vector<std::string> logs;
  std::optional<std::string> error;
};

// Reply of "/execute-workflow-batch"; payload of a stream's "complete" line.
struct WorkerWhiskBatchRunResponse {
  std::string batch_id;
  std::vector<WorkerWhiskBatchItemResponse> results;
};

// Payload of a stream's "progress" line.
struct WorkerWorkflowProgressResponse {
  std::string stage;
  std::string detail;
  std::string status;
  std::optional<std::uint64_t> index;
  std::optional<std::string> prompt;
  std::string profile_dir;
};

// The members of one batch-stream line, tagged by "type".
struct WorkerBatchStreamItem {
  WorkerWhiskBatchItemResponse item;
};
struct WorkerBatchStreamProgress {
  WorkerWorkflowProgressResponse progress;
};
struct WorkerBatchStreamComplete {
  WorkerWhiskBatchRunResponse result;
};
struct WorkerBatchStreamError {
  std::string detail;
  std::uint16_t status_code = 0;
};

// One line of a batch stream: "item", "progress", "complete" or "error".
using WorkerBatchStreamEvent =
    std::variant<WorkerBatchStreamItem, WorkerBatchStreamProgress, WorkerBatchStreamComplete, WorkerBatchStreamError>;

}  // namespace corvane

CORVANE_RECORD(ImageRunWorkerRequest)
CORVANE_RECORD(ImageBatchWorkerRequest)
CORVANE_RECORD(MultiProfileBatchWorkerRequest)
CORVANE_RECORD(WorkerWhiskRunResponse)
CORVANE_RECORD(WorkerWhiskBatchItemResponse)
CORVANE_RECORD(WorkerWhiskBatchRunResponse)
CORVANE_RECORD(WorkerWorkflowProgressResponse)
CORVANE_RECORD(WorkerBatchStreamItem)
CORVANE_RECORD(WorkerBatchStreamProgress)
CORVANE_RECORD(WorkerBatchStreamComplete)
CORVANE_RECORD(WorkerBatchStreamError)

namespace corvane::json {
template <>
struct TaggedTraits<corvane::WorkerBatchStreamEvent> {
  static const TaggedSpec<corvane::WorkerBatchStreamEvent>& spec();
};
}  // namespace corvane::json
