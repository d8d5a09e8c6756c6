#pragma once
// Readers of the worker's image-run replies and batch-stream lines, and their conversion to window records.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "types/image_command_records.hpp"
#include "types/image_run_records.hpp"

namespace corvane {

// Pure. One trimmed, non-empty stream line. Errors of the line's syntax and of its "type" end with their place;
// errors inside the variant's payload have none.
Result<WorkerBatchStreamEvent> deserialize_worker_batch_stream_event(std::string_view line);

// Pure. A whole "/execute-workflow-batch" reply body; every error ends with its place.
Result<WorkerWhiskBatchRunResponse> deserialize_worker_whisk_batch_run_response(std::string_view body);

// Pure. A whole "/execute-workflow" reply body; every error ends with its place.
Result<WorkerWhiskRunResponse> deserialize_worker_whisk_run_response(std::string_view body);

// Pure. The worker's item with the run's workflow id.
ImageBatchItem to_image_batch_item(WorkerWhiskBatchItemResponse item, const std::string& workflow_id);

// Pure. The worker's progress note with the run's workflow id.
ImageBatchProgress to_image_batch_progress(WorkerWorkflowProgressResponse progress, const std::string& workflow_id);

// Pure. The batch result, every item carrying the run's workflow id.
ImageBatchResult to_image_batch_result(WorkerWhiskBatchRunResponse reply, const std::string& workflow_id);

}  // namespace corvane
