/*
 * Builds the four kinds of progress event and describes, for each record, which JSON key maps to
 * which member. A factory names the event and fills just the members that go with it, so the rest
 * stay empty optionals. Each spec() keeps its table in a function-local static, built on the first
 * call and returned by reference after that. The three request tables come from one shared
 * template, so a key added there reaches all three requests.
 */
#include "types/image_command_records.hpp"

namespace corvane {

// Takes the item by value and moves it in, so a caller passing a temporary avoids copying its
// strings and log list.
ImageBatchProgressEvent item_progress_event(ImageBatchItem item) {
  ImageBatchProgressEvent e;
  e.event = "item";
  e.item = std::move(item);
  return e;
}

// The progress record carries its own detail; the event's top-level detail stays empty here, as
// error_progress_event alone fills it.
ImageBatchProgressEvent progress_progress_event(ImageBatchProgress progress) {
  ImageBatchProgressEvent e;
  e.event = "progress";
  e.progress = std::move(progress);
  return e;
}

// Both ids arrive as plain strings, so an empty one still gives a set optional holding empty text,
// not a missing value.
ImageBatchProgressEvent complete_progress_event(std::string batch_id, std::string workflow_id) {
  ImageBatchProgressEvent e;
  e.event = "complete";
  e.batch_id = std::move(batch_id);
  e.workflow_id = std::move(workflow_id);
  return e;
}

ImageBatchProgressEvent error_progress_event(std::string detail) {
  ImageBatchProgressEvent e;
  e.event = "error";
  e.detail = std::move(detail);
  return e;
}

}  // namespace corvane

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

namespace {

// The ten argument keys; the second and sixth differ between the three requests.
template <class R, class Second, class Sixth>
std::vector<FieldSpec<R>> request_fields(const char* second_key, Second R::*second, const char* sixth_key,
                                         Sixth R::*sixth) {
  // Second and Sixth are deduced from the member pointers, which lets one slot hold a string in
  // one request and a list in another. For WhiskBatchRunRequest, Second is a vector of strings and
  // Sixth an optional string. The other eight members must exist in R under these names, or the
  // instantiation doesn't compile.
  return {
      field("workflowId", &R::workflow_id),
      field(second_key, second),
      field("styleHint", &R::style_hint),
      field("manualLoginTimeoutSec", &R::manual_login_timeout_sec),
      field("saveDir", &R::save_dir),
      field(sixth_key, sixth),
      field("referenceImagePath", &R::reference_image_path),
      field("referenceTitleImagePath", &R::reference_title_image_path),
      field("referenceSceneImagePath", &R::reference_scene_image_path),
      field("referenceStyleImagePath", &R::reference_style_image_path),
  };
}

}  // namespace

const RecordSpec<WhiskRunRequest>& RecordTraits<WhiskRunRequest>::spec() {
  using R = WhiskRunRequest;
  // Initialisation of a local static runs once even when several threads make the first call
  // together, and the object lasts until program exit, so callers may keep the reference.
  static const RecordSpec<R> s("WhiskRunRequest", request_fields("prompt", &R::prompt, "profileId", &R::profile_id));
  return s;
}

const RecordSpec<WhiskBatchRunRequest>& RecordTraits<WhiskBatchRunRequest>::spec() {
  using R = WhiskBatchRunRequest;
  // Here the second slot is a list, read as a JSON array, so a bare string under "prompts" is
  // refused.
  static const RecordSpec<R> s("WhiskBatchRunRequest",
                               request_fields("prompts", &R::prompts, "profileId", &R::profile_id));
  return s;
}

const RecordSpec<MultiProfileBatchRunRequest>& RecordTraits<MultiProfileBatchRunRequest>::spec() {
  using R = MultiProfileBatchRunRequest;
  // Both variable slots are lists. Unlike the optional profileId of the other requests, profileIds
  // is a plain vector, so its codec refuses an explicit null.
  static const RecordSpec<R> s("MultiProfileBatchRunRequest",
                               request_fields("prompts", &R::prompts, "profileIds", &R::profile_ids));
  return s;
}

const RecordSpec<ImageRunResult>& RecordTraits<ImageRunResult>::spec() {
  using R = ImageRunResult;
  // A key is tied to its member only by standing in the same row. Several members are plain
  // strings, so pairing a key with the wrong one still compiles.
  static const RecordSpec<R> s("ImageRunResult", {
                                                     field("taskId", &R::task_id),
                                                     field("status", &R::status),
                                                     field("workflowId", &R::workflow_id),
                                                     field("prompt", &R::prompt),
                                                     field("imagePath", &R::image_path),
                                                     field("previewDataUrl", &R::preview_data_url),
                                                     field("logs", &R::logs),
                                                     field("error", &R::error),
                                                 });
  return s;
}

const RecordSpec<ImageBatchItem>& RecordTraits<ImageBatchItem>::spec() {
  using R = ImageBatchItem;
  // Repeats the rows of ImageRunResult with index in front. The tables are separate, so a key
  // renamed in one keeps its old name in the other.
  static const RecordSpec<R> s("ImageBatchItem", {
                                                     field("index", &R::index),
                                                     field("taskId", &R::task_id),
                                                     field("status", &R::status),
                                                     field("workflowId", &R::workflow_id),
                                                     field("prompt", &R::prompt),
                                                     field("imagePath", &R::image_path),
                                                     field("previewDataUrl", &R::preview_data_url),
                                                     field("logs", &R::logs),
                                                     field("error", &R::error),
                                                 });
  return s;
}

const RecordSpec<ImageBatchResult>& RecordTraits<ImageBatchResult>::spec() {
  using R = ImageBatchResult;
  // The elements of results use the ImageBatchItem table, so a change to that record's keys
  // changes this JSON too.
  static const RecordSpec<R> s("ImageBatchResult", {
                                                       field("batchId", &R::batch_id),
                                                       field("workflowId", &R::workflow_id),
                                                       field("results", &R::results),
                                                   });
  return s;
}

const RecordSpec<ImageBatchProgress>& RecordTraits<ImageBatchProgress>::spec() {
  using R = ImageBatchProgress;
  static const RecordSpec<R> s("ImageBatchProgress", {
                                                         field("stage", &R::stage),
                                                         field("detail", &R::detail),
                                                         field("status", &R::status),
                                                         field("index", &R::index),
                                                         field("prompt", &R::prompt),
                                                         field("workflowId", &R::workflow_id),
                                                         field("profileDir", &R::profile_dir),
                                                     });
  return s;
}

const RecordSpec<ImageBatchProgressEvent>& RecordTraits<ImageBatchProgressEvent>::spec() {
  using R = ImageBatchProgressEvent;
  // Data under item and progress sits in nested objects, while batchId, workflowId and detail
  // belong to the top level.
  static const RecordSpec<R> s("ImageBatchProgressEvent", {
                                                              field("event", &R::event),
                                                              field("item", &R::item),
                                                              field("progress", &R::progress),
                                                              field("batchId", &R::batch_id),
                                                              field("workflowId", &R::workflow_id),
                                                              field("detail", &R::detail),
                                                          });
  return s;
}

}  // namespace corvane::json
