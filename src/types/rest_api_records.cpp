/*
 * Describes the JSON form of the local HTTP API's records and builds the free JSON object for the
 * workflow-run request. Each spec() pairs JSON keys with member pointers, and the JSON layer works
 * from that list when a record is read or written by type. A spec holds no record's data; it is
 * built on first use and then shared. RestWorkflowRunRequest is described twice, by its spec for
 * reading and by serialize_rest_workflow_run_request for writing, so both places must name the
 * same keys.
 */
#include "types/rest_api_records.hpp"

namespace corvane {

namespace {

// Tests whether a value is present, not whether it is truthy: a timeout of 0 stays 0, an empty
// text stays "" and an empty prompt list stays []; only an unset optional becomes null. Both
// branches are wrapped in nlohmann::json because the conditional operator needs one common type.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json serialize_rest_workflow_run_request(const RestWorkflowRunRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  // The order of these assignments does not reach the output, since nlohmann::json keeps object
  // keys sorted. The text starts with "manualLoginTimeoutSec", then "profileId", "prompt" and
  // "prompts", and ends with "saveDir" and "styleHint". Assigning through or_null even for unset
  // members is what keeps the set of keys constant.
  body["prompt"] = or_null(request.prompt);
  body["prompts"] = or_null(request.prompts);
  body["styleHint"] = or_null(request.style_hint);
  body["manualLoginTimeoutSec"] = or_null(request.manual_login_timeout_sec);
  body["saveDir"] = or_null(request.save_dir);
  body["profileId"] = or_null(request.profile_id);
  body["referenceImagePath"] = or_null(request.reference_image_path);
  body["referenceTitleImagePath"] = or_null(request.reference_title_image_path);
  body["referenceSceneImagePath"] = or_null(request.reference_scene_image_path);
  body["referenceStyleImagePath"] = or_null(request.reference_style_image_path);
  return body;
}

}  // namespace corvane

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

// The key text is the outside format and the member pointer is the inside name, so a C++ member
// can be renamed freely while a changed string changes the JSON.
const RecordSpec<RestApiEndpoint>& RecordTraits<RestApiEndpoint>::spec() {
  using R = RestApiEndpoint;
  // A function-local static is initialised once, on the first call, even when threads race for it.
  // The returned reference therefore stays valid for later callers, and no other file's static
  // initialisation can see the spec half built.
  static const RecordSpec<R> s("RestApiEndpoint", {
                                                      field("method", &R::method),
                                                      field("path", &R::path),
                                                      field("summary", &R::summary),
                                                      field("description", &R::description),
                                                  });
  return s;
}

const RecordSpec<RestApiInfo>& RecordTraits<RestApiInfo>::spec() {
  using R = RestApiInfo;
  static const RecordSpec<R> s("RestApiInfo",
                               {
                                   field("running", &R::running),
                                   field("host", &R::host),
                                   field("port", &R::port),
                                   field("baseUrl", &R::base_url),
                                   field("docsUrl", &R::docs_url),
                                   field("docsJsonUrl", &R::docs_json_url),
                                   field("error", &R::error),
                                   field("endpoints", &R::endpoints),
                                   field("authEnabled", &R::auth_enabled).written_as([](Writer& w, const R& r) {
                                     // The auth_enabled member is ignored on writing, so setting
                                     // it alone has no effect on the output: with auth_enabled
                                     // true and no api_key the text says false. The test is for
                                     // presence, so a key that is set but empty still gives true.
                                     w.boolean(r.api_key.has_value());
                                   }),
                                   field("enabled", &R::enabled),
                                   field("apiKey", &R::api_key),
                                   field("publicUrl", &R::public_url),
                               });
  return s;
}

// The spec does not tie "success" to "status" or "error"; whoever fills the record must keep them
// consistent. "output" is free JSON, so only its outer key is fixed here and its contents can
// change without touching this list.
const RecordSpec<FlowRunResponse>& RecordTraits<FlowRunResponse>::spec() {
  using R = FlowRunResponse;
  static const RecordSpec<R> s("FlowRunResponse", {
                                                      field("runId", &R::run_id),
                                                      field("flowId", &R::flow_id),
                                                      field("status", &R::status),
                                                      field("success", &R::success),
                                                      field("output", &R::output),
                                                      field("durationMs", &R::duration_ms),
                                                      field("error", &R::error),
                                                  });
  return s;
}

// "inputs" and "output" are both free JSON. The two timestamps are plain integers that default to
// 0, so a job whose creator forgets to set them carries 0, not an absent value; "durationMs" is
// optional and can be truly unset.
const RecordSpec<FlowJobRecord>& RecordTraits<FlowJobRecord>::spec() {
  using R = FlowJobRecord;
  static const RecordSpec<R> s("FlowJobRecord", {
                                                    field("id", &R::id),
                                                    field("flowId", &R::flow_id),
                                                    field("status", &R::status),
                                                    field("inputs", &R::inputs),
                                                    field("profileId", &R::profile_id),
                                                    field("output", &R::output),
                                                    field("error", &R::error),
                                                    field("durationMs", &R::duration_ms),
                                                    field("createdAt", &R::created_at),
                                                    field("updatedAt", &R::updated_at),
                                                });
  return s;
}

// There is no duration key, unlike in FlowJobRecord: a reader takes the difference of the two
// optional times, for example finishedAt 5000 minus startedAt 3500 gives 1500 ms. Check that both
// are set first, as a run may lack either one.
const RecordSpec<RestWorkflowRun>& RecordTraits<RestWorkflowRun>::spec() {
  using R = RestWorkflowRun;
  static const RecordSpec<R> s("RestWorkflowRun", {
                                                      field("id", &R::id),
                                                      field("workflowId", &R::workflow_id),
                                                      field("mode", &R::mode),
                                                      field("status", &R::status),
                                                      field("createdAt", &R::created_at),
                                                      field("startedAt", &R::started_at),
                                                      field("finishedAt", &R::finished_at),
                                                      field("promptCount", &R::prompt_count),
                                                      field("profileId", &R::profile_id),
                                                      field("error", &R::error),
                                                      field("result", &R::result),
                                                  });
  return s;
}

// The catalogue reads the request through this spec but writes it with
// serialize_rest_workflow_run_request. A new member needs a line in both: added only here, it
// would be read and then lost on writing.
const RecordSpec<RestWorkflowRunRequest>& RecordTraits<RestWorkflowRunRequest>::spec() {
  using R = RestWorkflowRunRequest;
  static const RecordSpec<R> s("RestWorkflowRunRequest",
                               {
                                   field("prompt", &R::prompt),
                                   field("prompts", &R::prompts),
                                   field("styleHint", &R::style_hint),
                                   field("manualLoginTimeoutSec", &R::manual_login_timeout_sec),
                                   field("saveDir", &R::save_dir),
                                   field("profileId", &R::profile_id),
                                   field("referenceImagePath", &R::reference_image_path),
                                   field("referenceTitleImagePath", &R::reference_title_image_path),
                                   field("referenceSceneImagePath", &R::reference_scene_image_path),
                                   field("referenceStyleImagePath", &R::reference_style_image_path),
                               });
  return s;
}

}  // namespace corvane::json
