/*
 * Maps the worker's snake_case JSON to the request and reply structs, and the batch stream's lines
 * to a variant. Two templates append the fields that several request bodies share, so a request
 * table is assembled in a vector and then moved into its spec, while replies use a fixed table.
 * Each spec is a function-local static, built at the first call and shared after that. For a
 * stream line, the tagged spec at the end links the text under "type" to the record whose table
 * covers the payload.
 */
#include "types/image_run_records.hpp"

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

namespace {

// The fields the run and batch bodies share after their prompt field.
template <class R>
void add_body_tail(std::vector<FieldSpec<R>>& fields) {
  // Each &R::name is resolved per instantiation, so a member's type may differ between bodies, but
  // a body lacking one of these eight doesn't compile.
  fields.push_back(field("style_hint", &R::style_hint));
  fields.push_back(field("reference_image_path", &R::reference_image_path));
  fields.push_back(field("reference_title_image_path", &R::reference_title_image_path));
  fields.push_back(field("reference_scene_image_path", &R::reference_scene_image_path));
  fields.push_back(field("reference_style_image_path", &R::reference_style_image_path));
  // A plain number here but an optional one in the command requests, so code filling this body
  // must settle on a value; the struct's default is 0.
  fields.push_back(field("manual_login_timeout_sec", &R::manual_login_timeout_sec));
  fields.push_back(field("workflow_steps", &R::workflow_steps));
  fields.push_back(field("save_dir", &R::save_dir));
}

template <class R>
void add_launch_fields(std::vector<FieldSpec<R>>& fields) {
  // For bodies that run under a single profile. browser_type is an optional string in the run body
  // and a plain string in the batch body; both work because field() takes the member pointer with
  // its own type.
  fields.push_back(field("profile_dir", &R::profile_dir));
  fields.push_back(field("proxy", &R::proxy));
  fields.push_back(field("headless", &R::headless));
  fields.push_back(field("browser_type", &R::browser_type));
  fields.push_back(field("remote_api_url", &R::remote_api_url));
  fields.push_back(field("remote_profile_id", &R::remote_profile_id));
}

}  // namespace

const RecordSpec<ImageRunWorkerRequest>& RecordTraits<ImageRunWorkerRequest>::spec() {
  using R = ImageRunWorkerRequest;
  // The lambda is called at once, so the vector can be filled in steps while s stays const. The
  // table ends up with 16 rows: 2 here, 8 from the tail and 6 from the launch fields.
  static const RecordSpec<R> s = [] {
    std::vector<FieldSpec<R>> f{field("workflow_id", &R::workflow_id), field("prompt", &R::prompt)};
    add_body_tail(f);
    add_launch_fields(f);
    return RecordSpec<R>("ImageRunWorkerRequest", std::move(f));
  }();
  return s;
}

const RecordSpec<ImageBatchWorkerRequest>& RecordTraits<ImageBatchWorkerRequest>::spec() {
  using R = ImageBatchWorkerRequest;
  // Differs from the run body in its second row: prompts is a list where the run has one string.
  static const RecordSpec<R> s = [] {
    std::vector<FieldSpec<R>> f{field("workflow_id", &R::workflow_id), field("prompts", &R::prompts)};
    add_body_tail(f);
    add_launch_fields(f);
    return RecordSpec<R>("ImageBatchWorkerRequest", std::move(f));
  }();
  return s;
}

const RecordSpec<MultiProfileBatchWorkerRequest>& RecordTraits<MultiProfileBatchWorkerRequest>::spec() {
  using R = MultiProfileBatchWorkerRequest;
  static const RecordSpec<R> s = [] {
    std::vector<FieldSpec<R>> f{field("workflow_id", &R::workflow_id), field("prompts", &R::prompts)};
    add_body_tail(f);
    // Stands in for the six launch fields, as each element of profiles brings its own launch
    // options. That makes 11 rows: 2 + 8 + 1.
    f.push_back(field("profiles", &R::profiles));
    return RecordSpec<R>("MultiProfileBatchWorkerRequest", std::move(f));
  }();
  return s;
}

const RecordSpec<WorkerWhiskRunResponse>& RecordTraits<WorkerWhiskRunResponse>::spec() {
  using R = WorkerWhiskRunResponse;
  // Has no workflow id, while ImageRunResult does, so code turning this reply into that result
  // must take the id from elsewhere.
  static const RecordSpec<R> s("WorkerWhiskRunResponse", {
                                                             field("task_id", &R::task_id),
                                                             field("status", &R::status),
                                                             field("prompt", &R::prompt),
                                                             field("image_path", &R::image_path),
                                                             field("preview_data_url", &R::preview_data_url),
                                                             field("logs", &R::logs),
                                                             field("error", &R::error),
                                                         });
  return s;
}

const RecordSpec<WorkerWhiskBatchItemResponse>& RecordTraits<WorkerWhiskBatchItemResponse>::spec() {
  using R = WorkerWhiskBatchItemResponse;
  static const RecordSpec<R> s("WorkerWhiskBatchItemResponse", {
                                                                   field("index", &R::index),
                                                                   field("task_id", &R::task_id),
                                                                   field("status", &R::status),
                                                                   field("prompt", &R::prompt),
                                                                   field("image_path", &R::image_path),
                                                                   field("preview_data_url", &R::preview_data_url),
                                                                   field("logs", &R::logs),
                                                                   field("error", &R::error),
                                                               });
  return s;
}

const RecordSpec<WorkerWhiskBatchRunResponse>& RecordTraits<WorkerWhiskBatchRunResponse>::spec() {
  using R = WorkerWhiskBatchRunResponse;
  // One bad element fails the whole reply: the list codec stops at the first item it can't read
  // and adds that item's index to the error.
  static const RecordSpec<R> s("WorkerWhiskBatchRunResponse", {
                                                                  field("batch_id", &R::batch_id),
                                                                  field("results", &R::results),
                                                              });
  return s;
}

const RecordSpec<WorkerWorkflowProgressResponse>& RecordTraits<WorkerWorkflowProgressResponse>::spec() {
  using R = WorkerWorkflowProgressResponse;
  static const RecordSpec<R> s("WorkerWorkflowProgressResponse", {
                                                                     field("stage", &R::stage),
                                                                     field("detail", &R::detail),
                                                                     field("status", &R::status),
                                                                     field("index", &R::index),
                                                                     field("prompt", &R::prompt),
                                                                     field("profile_dir", &R::profile_dir),
                                                                 });
  return s;
}

const RecordSpec<WorkerBatchStreamItem>& RecordTraits<WorkerBatchStreamItem>::spec() {
  using R = WorkerBatchStreamItem;
  // The name is a variant path, not the C++ struct's name. The payload sits one level down, as in
  // {"type":"item","item":{...}}.
  static const RecordSpec<R> s("variant WorkerBatchStreamEvent::Item", {field("item", &R::item)});
  return s;
}

const RecordSpec<WorkerBatchStreamProgress>& RecordTraits<WorkerBatchStreamProgress>::spec() {
  using R = WorkerBatchStreamProgress;
  static const RecordSpec<R> s("variant WorkerBatchStreamEvent::Progress", {field("progress", &R::progress)});
  return s;
}

const RecordSpec<WorkerBatchStreamComplete>& RecordTraits<WorkerBatchStreamComplete>::spec() {
  using R = WorkerBatchStreamComplete;
  // The payload key is "result" although the tag is "complete"; for item and progress lines, tag
  // and key are the same word.
  static const RecordSpec<R> s("variant WorkerBatchStreamEvent::Complete", {field("result", &R::result)});
  return s;
}

const RecordSpec<WorkerBatchStreamError>& RecordTraits<WorkerBatchStreamError>::spec() {
  using R = WorkerBatchStreamError;
  // Unlike the other three lines, this one has no nested payload object. status_code is 16 bits
  // wide, so 500 is read but 70000 is refused.
  static const RecordSpec<R> s("variant WorkerBatchStreamEvent::Error", {
                                                                            field("detail", &R::detail),
                                                                            field("status_code", &R::status_code),
                                                                        });
  return s;
}

const TaggedSpec<WorkerBatchStreamEvent>& TaggedTraits<WorkerBatchStreamEvent>::spec() {
  using V = WorkerBatchStreamEvent;
  // Each row ties one tag to one alternative of the variant. A new alternative needs a row here as
  // well as its own record table.
  static const TaggedSpec<V> s("WorkerBatchStreamEvent", "type",
                               {
                                   member<V, WorkerBatchStreamItem>("item"),
                                   member<V, WorkerBatchStreamProgress>("progress"),
                                   member<V, WorkerBatchStreamComplete>("complete"),
                                   member<V, WorkerBatchStreamError>("error"),
                               });
  return s;
}

}  // namespace corvane::json
