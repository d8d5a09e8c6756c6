/*
 * Turns JSON text from the worker into typed records and reshapes those into the records the
 * window receives. Stream lines go through an error sorter that decides whether the position stays
 * in the error text, while the two whole-body readers pass on what json::read gives. The
 * converters take the worker's record by value, move its strings out and add the run's workflow
 * id. No state is kept between calls.
 */
#include "workflows/worker_replies.hpp"

#include <array>

#include "types/json/json.hpp"

namespace corvane {
namespace {

// Errors the line reader meets before it reads the variant's payload: they keep their place.
bool is_line_level(const json::ReadError& error) {
  if (error.syntax) return true;
  const std::string& m = error.message;
  // Matched against the start of the reader's message, so these texts must stay in step with its
  // wording. A message beginning "missing field `type`" keeps its place, while one about a missing
  // `index` belongs to the payload and loses it.
  static constexpr std::array<std::string_view, 6> kLineLevel{"missing field `type`",     "duplicate field `type`",
                                                              "unknown variant `",        "trailing characters",
                                                              "recursion limit exceeded", "invalid type: "};
  for (std::string_view start : kLineLevel) {
    if (!m.starts_with(start)) continue;
    if (start != "invalid type: ") return true;
    // A wrong type can occur in the tag or in a payload field, and both messages begin alike, so
    // only the ending tells them apart.
    return m.ends_with("expected variant identifier") ||
           m.ends_with("expected internally tagged enum WorkerBatchStreamEvent");
  }
  return false;
}

}  // namespace

Result<WorkerBatchStreamEvent> deserialize_worker_batch_stream_event(std::string_view line) {
  auto event = json::read_outcome<WorkerBatchStreamEvent>(line);
  if (event) return std::move(*event);
  const auto& error = event.error();
  return fail(is_line_level(error) ? error.text() : error.message);
}

Result<WorkerWhiskBatchRunResponse> deserialize_worker_whisk_batch_run_response(std::string_view body) {
  return json::read<WorkerWhiskBatchRunResponse>(body);
}

Result<WorkerWhiskRunResponse> deserialize_worker_whisk_run_response(std::string_view body) {
  return json::read<WorkerWhiskRunResponse>(body);
}

ImageBatchItem to_image_batch_item(WorkerWhiskBatchItemResponse item, const std::string& workflow_id) {
  return ImageBatchItem{.index = item.index,
                        .task_id = std::move(item.task_id),
                        .status = std::move(item.status),
                        .workflow_id = workflow_id,
                        .prompt = std::move(item.prompt),
                        .image_path = std::move(item.image_path),
                        .preview_data_url = std::move(item.preview_data_url),
                        .logs = std::move(item.logs),
                        .error = std::move(item.error)};
}

ImageBatchProgress to_image_batch_progress(WorkerWorkflowProgressResponse progress, const std::string& workflow_id) {
  return ImageBatchProgress{.stage = std::move(progress.stage),
                            .detail = std::move(progress.detail),
                            .status = std::move(progress.status),
                            .index = progress.index,
                            .prompt = std::move(progress.prompt),
                            .workflow_id = workflow_id,
                            .profile_dir = std::move(progress.profile_dir)};
}

ImageBatchResult to_image_batch_result(WorkerWhiskBatchRunResponse reply, const std::string& workflow_id) {
  ImageBatchResult result;
  result.batch_id = std::move(reply.batch_id);
  result.workflow_id = workflow_id;
  result.results.reserve(reply.results.size());
  // The loop variable is a non-const reference, so each item's strings are moved out of the reply,
  // while the workflow id is copied into each item.
  for (auto& item : reply.results) result.results.push_back(to_image_batch_item(std::move(item), workflow_id));
  return result;
}

}  // namespace corvane
