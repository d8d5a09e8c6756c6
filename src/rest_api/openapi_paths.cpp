// The path items of the description document, section by section.
#include <utility>

#include "rest_api/openapi_parts.hpp"

namespace corvane::openapi {

namespace {

// The `url` it mentions is the property of that name in the upload route's "200" answer, so the
// two change together.
constexpr std::string_view kSimpleRunDescription =
    "Proxies directly to the Python worker. Resolves `profileId` to browser config. Image inputs accept a remote "
    "URL, a JSON array of URLs (multiple images), or a server path; use POST /upload to send a local file and pass "
    "back its `url`.";

// The field name `file` here has to agree with the property in the form schema that
// add_system_paths builds, and `url` with its "200" answer.
constexpr std::string_view kUploadDescription =
    "Upload a raw image file (multipart/form-data, field `file`). The type is verified from the file's magic bytes "
    "— only JPEG, PNG, GIF, and WebP are accepted; SVG and non-image files are rejected. Returns a reachable URL — "
    "uses the configured Public URL when set so it works for remote callers. Pass the returned `url` into a flow's "
    "image input (e.g. `vars.input_images`), or into a JSON array for multiple images.";

// Names `gpt-4o` as a model, the same value the chat request schema gives as its example; keep the
// two alike.
constexpr std::string_view kChatDescription =
    "Drives a logged-in ChatGPT/Gemini browser session via the bound API profile and returns an OpenAI "
    "`chat.completion`. `model` selects the flow (e.g. `gpt-4o`, `gemini-2.5-pro`). The bound profile is configured "
    "in the app (API → API Keys → Profile).";

// `dall-e-3` is also the example in the image request schema, so a change to one belongs in the
// other.
constexpr std::string_view kImagesDescription =
    "Generates images via a logged-in ChatGPT/Gemini session and returns OpenAI `{ data: [{ url }] }`. `model` "
    "selects the flow (e.g. `dall-e-3`→ChatGPT image, `gemini-image`).";

// The base URL ends in "/v1" because the gateway paths of this document all start with that
// prefix.
constexpr std::string_view kModelsDescription =
    "Lists AI models exposed by ai-api flows. Point any OpenAI SDK at this gateway: `base_url = <this server>/v1`, "
    "`api_key = <your gateway key>`.";

// The blank lines made by "\n\n" separate paragraphs in the rendered text. The three format names
// repeat the `response_format` enum of ChatGptAskInputs.
constexpr std::string_view kRunDescription =
    "Runs the flow synchronously and waits for completion before returning.\n\n"
    "Supports all `response_format` values: `text`, `markdown`, `json`.\n\n"
    "**Timeout note:** For long-running flows (e.g. ChatGPT with a complex prompt), set your HTTP client timeout to "
    "at least 120s.";

// Adjacent literals are joined with nothing between them, so each line of the sample needs its own
// "\n", and "\n\n" ends one event. In the sample the deltas "Hello " and "world" add up to the
// plain text "Hello world", while the last chunk carries the formatted "**Hello** world" in
// `x_formatted`. The backtick fences must stay paired, or the rest of the text renders as code.
constexpr std::string_view kStreamDescription =
    "Streams flow output as Server-Sent Events, compatible with the OpenAI `chat.completion.chunk` format.\n\n"
    "**Stream format:**\n"
    "```\n"
    "data: {\"id\":\"...\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
    "\"Hello \"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"...\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
    "\"world\"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"...\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
    "\"finish_reason\":\"stop\"}],\"x_formatted\":\"**Hello** world\",\"x_format\":\"markdown\"}\n\n"
    "data: [DONE]\n"
    "```\n\n"
    "**Streaming deltas** (`delta.content`) are always plain text for low-latency display.\n\n"
    "**`x_formatted`** — the final `finish_reason: stop` chunk includes `x_formatted` (formatted per "
    "`response_format`) and `x_format`. Use this for the clean final output.\n"
    "- `text`: same as streamed content\n"
    "- `markdown`: full HTML→Markdown with `**bold**`, `` `code` ``, `# headers`\n"
    "- `json`: extracted JSON block, ready for `JSON.parse()`";

// Points at the path that add_flow_job_paths registers for a single job; renaming that path means
// editing this text too.
constexpr std::string_view kQueueFlowDescription =
    "Queues the flow for async execution. Poll `/api/v1/flow-jobs/{id}` for status.";

// The folder rule stated here is what the "403" answer of the file route, "Path not allowed",
// refers to.
constexpr std::string_view kFileDescription =
    "Returns file content (image/video). Path must be inside the library or Downloads folder.";

// Shared by the three gateway operations. Tags group operations by exact text, so a second
// spelling would split them into two groups.
constexpr std::string_view kGatewayTag = "AI API (OpenAI-compatible)";

// `parameters` is an array even for a single entry. Json::array says so outright, where plain
// braces around one value could be taken as that value itself.
Json only(Json value) { return Json::array({std::move(value)}); }

// A JSON request body whose media type carries an example run.
Json run_body(std::string_view response_format) {
  // Built by hand because the example sits beside `schema` inside the media type, and content()
  // fills in only the schema. The example carries a `profileId` since FlowRunRequest requires one.
  // With "markdown" passed in, its inputs read {"prompt": "Explain AI in 100 words",
  // "response_format": "markdown"}.
  Json media = Json::object();
  media["example"] = {{"inputs", {{"prompt", "Explain AI in 100 words"}, {"response_format", response_format}}},
                      {"profileId", "p1777164943261"}};
  media["schema"] = ref("FlowRunRequest");
  return {{"content", {{"application/json", std::move(media)}}}, {"required", true}};
}

// A path item holding one operation.
Json item(std::string_view method, Json op) {
  // The result is a complete path item, so assigning it to a path replaces whatever was there. Two
  // such assignments to one path would keep only the second; paths with several methods therefore
  // fill a named object first and assign it once. The method must be lower case, or
  // add_api_key_requirements will not find it.
  Json out = Json::object();
  out[std::string(method)] = std::move(op);
  return out;
}

// An operation on one task of the queue: the `id` parameter and a plain "200".
Json task_action(std::string_view id, std::string_view summary, std::string_view ok) {
  // Leaves `description` and `request_body` at their defaults, which operation() then omits. The
  // designated initializers have to follow the order in which Operation declares its members. The
  // path it is stored under needs an `{id}` part to match the parameter.
  return operation({.id = id,
                    .summary = summary,
                    .tag = "Queue",
                    .parameters = only(id_parameter()),
                    .responses = {{"200", answer(ok)}}});
}

}  // namespace

// Registers the routes that stand outside the other sections. Of these, the health route is the
// one that key_checked() exempts, so it stays without `security` when the key flag is set, while
// "/upload" and "/run/{flowId}" receive it in the later pass.
void add_system_paths(Json& paths) {
  // Documented where the router answers it.
  paths["/api/v1/health"] = item(
      "get",
      operation(
          {.id = "getHealth",
           .summary = "Health check",
           .tag = "System",
           .responses = {{"200", answer("OK", object_of({{"message", type("string")}, {"ok", type("boolean")}}))}}}));
  // A string with format "binary" is how OpenAPI 3.0 describes raw file bytes in a form. The
  // second argument marks `file` as required. The schema is moved into the request body below,
  // which is assembled by hand because body() always uses "application/json".
  Json upload_form = object_of({{"file", {{"format", "binary"}, {"type", "string"}}}}, {"file"});
  paths["/upload"] =
      item("post", operation({.id = "uploadMedia",
                              .summary = "Upload an image file",
                              .tag = "Flows",
                              .description = kUploadDescription,
                              .request_body = {{"content", content("multipart/form-data", std::move(upload_form))},
                                               {"required", true}},
                              .responses = {{"200", answer("Uploaded", object_of({{"filename", type("string")},
                                                                                  {"ok", type("boolean")},
                                                                                  {"path", type("string")},
                                                                                  {"url", type("string")}}))},
                                            {"400", answer("Missing/invalid/too-large file")},
                                            {"403", answer("Cross-origin access denied")}}}));
  // Both methods share one path, so they are gathered here before the single assignment.
  Json run = Json::object();
  // The operation id differs from that of the POST form, because ids must be unique across the
  // whole document. No request body is described, so the flow id is the only input shown for this
  // form.
  run["get"] = operation({.id = "runFlowSimpleGet",
                          .summary = "Run flow (simple proxy, GET)",
                          .tag = "Flows",
                          .parameters = only(path_parameter("flowId")),
                          .responses = {{"200", answer("Worker response")}}});
  // The body is optional, and SimpleRunRequest has no `required` list, so a call with no body or
  // with {} fits the description.
  run["post"] = operation({.id = "runFlowSimple",
                           .summary = "Run flow (simple proxy)",
                           .tag = "Flows",
                           .description = kSimpleRunDescription,
                           .parameters = only(path_parameter("flowId")),
                           .request_body = optional_body(ref("SimpleRunRequest")),
                           .responses = {{"200", answer("Worker response")},
                                         {"404", answer("Profile not found")},
                                         {"503", answer("Worker not running")}}});
  // The parameter in both operations is called `flowId`, not `id`, to match this template;
  // id_parameter() would not fit here.
  paths["/run/{flowId}"] = std::move(run);
}

// These paths start with "/v1/", not "/api/v1/". key_checked() has a separate test for that
// prefix, so the operations still get the key requirement when the flag is set.
void add_gateway_paths(Json& paths) {
  // Takes no parameters or body, and its answer is described in words only, without a schema.
  paths["/v1/models"] = item("get", operation({.id = "oaiListModels",
                                               .summary = "List models (OpenAI-compatible)",
                                               .tag = kGatewayTag,
                                               .description = kModelsDescription,
                                               .responses = {{"200", answer("OpenAI model list")}}}));
  // `messages` is typed just as an array of objects, leaving the inner fields undescribed.
  // `stream` is optional, as it is absent from the required list: {"model": "gpt-4o", "messages":
  // []} fits, and leaving out either of those two does not.
  Json chat = object_of(
      {
          {"messages", array_of(type("object"))},
          {"model", {{"example", "gpt-4o"}, {"type", "string"}}},
          {"stream", type("boolean")},
      },
      {"model", "messages"});
  // optional_body() leaves out `required` for the body as a whole; the required names in the
  // schema apply to a body that is sent. The error answers carry a description and no JSON schema.
  paths["/v1/chat/completions"] =
      item("post", operation({.id = "oaiChatCompletions",
                              .summary = "Chat completion (OpenAI-compatible)",
                              .tag = kGatewayTag,
                              .description = kChatDescription,
                              .request_body = optional_body(std::move(chat)),
                              .responses = {{"200", answer("OpenAI chat.completion")},
                                            {"401", answer("Not logged in to the AI service (authentication_error)")},
                                            {"422", answer("Content filtered / no output")},
                                            {"504", answer("Generation timed out")}}}));
  // Both `model` and `prompt` are required, while `image` is a reference the caller may leave out.
  Json images = object_of(
      {
          {"image", described("string", "Optional reference image URL")},
          {"model", {{"example", "dall-e-3"}, {"type", "string"}}},
          {"prompt", type("string")},
      },
      {"model", "prompt"});
  paths["/v1/images/generations"] =
      item("post", operation({.id = "oaiImagesGenerations",
                              .summary = "Image generation (OpenAI-compatible)",
                              .tag = kGatewayTag,
                              .description = kImagesDescription,
                              .request_body = optional_body(std::move(images)),
                              .responses = {{"200", answer("OpenAI image response")},
                                            {"401", answer("Not logged in (authentication_error)")},
                                            {"422", answer("Content filtered / no image produced")}}}));
}

// Covers the profile collection, one profile, and three browser actions on it. All paths fall
// under "/api/v1/", so each operation here is key-checked.
void add_profile_paths(Json& paths) {
  // Listing and creating share a path and so one object. The list wraps ProfileEntry in an array,
  // while creating answers with a single entry of the same schema, so a change to ProfileEntry
  // shows in both.
  Json profiles = Json::object();
  profiles["get"] = operation({.id = "listProfiles",
                               .summary = "List profiles",
                               .tag = "Profiles",
                               .responses = {{"200", answer("OK", array_of(ref("ProfileEntry")))}}});
  profiles["post"] = operation({.id = "createProfile",
                                .summary = "Create profile",
                                .tag = "Profiles",
                                .request_body = body(ref("CreateProfileRequest")),
                                .responses = {{"200", answer("Created profile", ref("ProfileEntry"))}}});
  paths["/api/v1/profiles"] = std::move(profiles);
  // The body has to be present, yet no property in UpdateProfileRequest is required, so {} fits
  // the schema. A change of fingerprint or name is described through nullable properties there.
  paths["/api/v1/profiles/{id}"] =
      item("put", operation({.id = "updateProfile",
                             .summary = "Update profile",
                             .tag = "Profiles",
                             .parameters = only(id_parameter()),
                             .request_body = body(ref("UpdateProfileRequest")),
                             .responses = {{"200", answer("Updated profile", ref("ProfileEntry"))},
                                           {"404", answer("Not found")}}}));
  // The answer is just `ok`, so the shared OkResponse schema is enough. The two actions below add
  // a second property and spell out their shapes in place.
  paths["/api/v1/profiles/{id}/close-browser"] =
      item("post", operation({.id = "closeProfileBrowser",
                              .summary = "Close browser for profile",
                              .tag = "Profiles",
                              .parameters = only(id_parameter()),
                              .responses = {{"200", answer("OK", ref("OkResponse"))}}}));
  // `removed` is reported beside `ok`, so a client reads two separate flags from this answer.
  paths["/api/v1/profiles/{id}/force-release"] = item(
      "post",
      operation(
          {.id = "forceReleaseProfile",
           .summary = "Force-release profile browser session",
           .tag = "Profiles",
           .parameters = only(id_parameter()),
           .responses = {{"200", answer("OK", object_of({{"ok", type("boolean")}, {"removed", type("boolean")}}))}}}));
  // `sessionId` appears in this answer only; closing the browser above takes the profile id, not
  // the session id.
  paths["/api/v1/profiles/{id}/open-browser"] = item(
      "post",
      operation(
          {.id = "openProfileBrowser",
           .summary = "Open browser for profile",
           .tag = "Profiles",
           .parameters = only(id_parameter()),
           .responses = {{"200", answer("OK", object_of({{"ok", type("boolean")}, {"sessionId", type("string")}}))}}}));
}

// Describes stored flows and the run that waits for its result. The streamed and queued runs are
// added by add_flow_job_paths under paths that begin the same way but are separate keys, so
// neither function overwrites the other's entries.
void add_flow_paths(Json& paths) {
  Json flows = Json::object();
  flows["get"] = operation({.id = "listFlows",
                            .summary = "List flows",
                            .tag = "Flows",
                            .responses = {{"200", answer("OK", array_of(ref("FlowFileSummary")))}}});
  // There is no id in this path, so the flow names itself through the `id` inside its JSON. That
  // rule is given in the description text, as described() writes no `required` list. The answer
  // returns the id along with a `path`.
  flows["post"] = operation(
      {.id = "saveFlow",
       .summary = "Save / upsert a flow",
       .tag = "Flows",
       .request_body = body(described("object", "Full flow JSON (must contain an `id` field)")),
       .responses = {
           {"200",
            answer("Saved", object_of({{"id", type("string")}, {"ok", type("boolean")}, {"path", type("string")}}))}}});
  paths["/api/v1/flows"] = std::move(flows);

  // Gathers the three methods for one flow. The order of filling has no effect on the output,
  // because the JSON object keeps its keys sorted.
  Json flow = Json::object();
  flow["delete"] = operation({.id = "deleteFlow",
                              .summary = "Delete flow",
                              .tag = "Flows",
                              .parameters = only(id_parameter()),
                              .responses = {{"200", answer("OK")}}});
  flow["get"] = operation({.id = "getFlow",
                           .summary = "Get flow JSON",
                           .tag = "Flows",
                           .parameters = only(id_parameter()),
                           .responses = {{"200", answer("Flow JSON")}, {"404", answer("Not found")}}});
  // Here the flow is addressed by the path parameter, and the body is described as a plain object
  // without the note about `id` that saving to the collection carries.
  flow["put"] = operation({.id = "updateFlow",
                           .summary = "Update flow",
                           .tag = "Flows",
                           .parameters = only(id_parameter()),
                           .request_body = body(type("object")),
                           .responses = {{"200", answer("Saved")}}});
  paths["/api/v1/flows/{id}"] = std::move(flow);

  // The example id "chatgpt-ask" and the example inputs belong together: `prompt` and
  // `response_format` are the properties of ChatGptAskInputs. "markdown" is chosen here because
  // the format description limits it to `/run`; the stream route uses "text" instead.
  paths["/api/v1/flows/{id}/run"] =
      item("post", operation({.id = "runFlow",
                              .summary = "Run flow (sync)",
                              .tag = "Flows",
                              .description = kRunDescription,
                              .parameters = only(example_id_parameter()),
                              .request_body = run_body("markdown"),
                              .responses = {{"200", answer("Run result", ref("FlowRunResponse"))},
                                            {"404", answer("Flow not found")},
                                            {"503", answer("Worker not running")}}}));
}

// Adds the two ways to run a flow without waiting for one final JSON answer, a stream and a queued
// job, and the routes that read jobs back.
void add_flow_job_paths(Json& paths) {
  // The "200" answer is written out by hand because answer() with a schema always means
  // "application/json", and this one is "text/event-stream". The schema is a plain string, so the
  // chunk format is explained only in kStreamDescription.
  paths["/api/v1/flows/{id}/stream"] =
      item("post",
           operation(
               {.id = "streamFlow",
                .summary = "Run flow (SSE stream)",
                .tag = "Flows",
                .description = kStreamDescription,
                .parameters = only(example_id_parameter()),
                .request_body = run_body("text"),
                .responses = {
                    {"200", {{"content", content("text/event-stream", type("string"))}, {"description", "SSE stream"}}},
                    {"404", answer("Flow not found")},
                    {"503", answer("Worker not running")}}}));
  // Answers "202" with the new job's record instead of a result. A client takes `id` from that
  // record and polls "/api/v1/flow-jobs/{id}" until `status` is `completed` or `error`. The `{id}`
  // in this path is the flow's, which the record repeats as `flowId`.
  paths["/api/v1/flows/{id}/queue"] =
      item("post", operation({.id = "queueFlow",
                              .summary = "Queue flow (async job)",
                              .tag = "Flows",
                              .description = kQueueFlowDescription,
                              .parameters = only(id_parameter()),
                              .request_body = body(ref("FlowJobRequest")),
                              .responses = {{"202", answer("Accepted", ref("FlowJobRecord"))}}}));
  // Returns the same FlowJobRecord schema as queueing and polling do, so a new field needs adding
  // in one place only.
  paths["/api/v1/flow-jobs"] =
      item("get", operation({.id = "listFlowJobs",
                             .summary = "List flow jobs",
                             .tag = "Flows",
                             .responses = {{"200", answer("OK", array_of(ref("FlowJobRecord")))}}}));
  // This `{id}` names a job, not a flow, although the shared id_parameter() describes both in the
  // same way.
  paths["/api/v1/flow-jobs/{id}"] = item(
      "get",
      operation({.id = "getFlowJob",
                 .summary = "Get flow job status",
                 .tag = "Flows",
                 .parameters = only(id_parameter()),
                 .responses = {{"200", answer("Job record", ref("FlowJobRecord"))}, {"404", answer("Not found")}}}));
}

// Describes the task queue: a snapshot, the task collection, a single task and the actions on it.
// Tasks are apart from flow jobs and have their own record schema and their own set of statuses.
void add_queue_paths(Json& paths) {
  // The snapshot embeds full task records in `items`, so it changes along with QueueTaskRecord.
  paths["/api/v1/queue/snapshot"] =
      item("get", operation({.id = "getQueueSnapshot",
                             .summary = "Queue snapshot",
                             .tag = "Queue",
                             .responses = {{"200", answer("OK", ref("QueueSnapshot"))}}}));
  Json tasks = Json::object();
  tasks["get"] = operation({.id = "listQueueTasks",
                            .summary = "List queue tasks",
                            .tag = "Queue",
                            .responses = {{"200", answer("OK", array_of(ref("QueueTaskRecord")))}}});
  // Uses SaveQueueTaskRequest, which the update of a task uses too. A property made required there
  // becomes required for both operations.
  tasks["post"] = operation({.id = "createQueueTask",
                             .summary = "Create queue task",
                             .tag = "Queue",
                             .request_body = body(ref("SaveQueueTaskRequest")),
                             .responses = {{"200", answer("Created", ref("QueueTaskRecord"))}}});
  paths["/api/v1/queue/tasks"] = std::move(tasks);

  // Collects the methods of one task. Only deleting fits task_action(); reading needs a schema and
  // a "404", and updating needs a request body.
  Json task = Json::object();
  task["delete"] = task_action("deleteQueueTask", "Delete queue task", "OK");
  task["get"] = operation({.id = "getQueueTask",
                           .summary = "Get queue task",
                           .tag = "Queue",
                           .parameters = only(id_parameter()),
                           .responses = {{"200", answer("OK", ref("QueueTaskRecord"))}, {"404", answer("Not found")}}});
  // Sends the same full shape as creating, so `workflowId` and `inputText` are required again even
  // when only one other value is to change. The answer has no schema, unlike that of creation.
  task["put"] = operation({.id = "updateQueueTask",
                           .summary = "Update queue task",
                           .tag = "Queue",
                           .parameters = only(id_parameter()),
                           .request_body = body(ref("SaveQueueTaskRequest")),
                           .responses = {{"200", answer("Updated")}}});
  paths["/api/v1/queue/tasks/{id}"] = std::move(task);

  // The body has one required property: {"newIndex": 0} fits, while {} does not. Needing a body is
  // also why task_action() is not used here.
  paths["/api/v1/queue/tasks/{id}/reorder"] =
      item("post", operation({.id = "reorderQueueTask",
                              .summary = "Reorder queue task",
                              .tag = "Queue",
                              .parameters = only(id_parameter()),
                              .request_body = body(object_of({{"newIndex", type("integer")}}, {"newIndex"})),
                              .responses = {{"200", answer("Updated order")}}}));
  // Each action has a path of its own, so these assignments leave the entry for
  // "/api/v1/queue/tasks/{id}" untouched.
  paths["/api/v1/queue/tasks/{id}/stop"] = item("post", task_action("stopQueueTask", "Stop queue task", "OK"));
  paths["/api/v1/queue/tasks/{id}/retry"] = item("post", task_action("retryQueueTask", "Retry queue task", "OK"));
  // Differs from the plain retry in both path and operation id; the ids must stay distinct for
  // clients generated from the document.
  paths["/api/v1/queue/tasks/{id}/retry-failed"] =
      item("post", task_action("retryFailedQueueTask", "Retry only failed items in task", "OK"));
}

// Registers a single route that takes its target as a query value and not as part of the path.
void add_file_paths(Json& paths) {
  // Written out because path_parameter() fixes `in` to "path". A file path contains slashes, which
  // would not fit in one template segment, so it travels in the query string.
  Json path_query = {{"description", "Absolute file path"},
                     {"in", "query"},
                     {"name", "path"},
                     {"required", true},
                     {"schema", type("string")}};
  // The "200" answer names no media type, since the content may be an image or a video. The path
  // starts with "/api/v1/", so the key requirement applies to it when the flag is set.
  paths["/api/v1/files"] = item("get", operation({.id = "serveFile",
                                                  .summary = "Serve a local file",
                                                  .tag = "Files",
                                                  .description = kFileDescription,
                                                  .parameters = only(std::move(path_query)),
                                                  .responses = {{"200", answer("File content")},
                                                                {"403", answer("Path not allowed")},
                                                                {"404", answer("Not found")}}}));
}

}  // namespace corvane::openapi
