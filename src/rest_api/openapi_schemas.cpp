// The component schemas of the description document: common and profile bodies, flows, the task queue.
#include <utility>

#include "rest_api/openapi_parts.hpp"

namespace corvane::openapi {

namespace {

// The three names and the default stated here repeat the `enum` and `default` of `response_format`
// in ChatGptAskInputs. They are kept by hand, so a new format has to be added in both places.
constexpr std::string_view kResponseFormatDescription =
    "Output format.\n\n"
    "- `text` — plain text (default). Works with both `/run` and `/stream`.\n"
    "- `markdown` — HTML converted to Markdown. **`/run` only** — streaming always yields plain text deltas; "
    "markdown conversion runs on the final DOM after ChatGPT finishes.\n"
    "- `json` — extracts the first valid JSON block from the response. **`/run` only** for the same reason.\n\n"
    "For `/stream` with `markdown` or `json`: buffer all chunks locally and parse after receiving `[DONE]`.";

// Mentions `chatgpt-ask`, the id that example_id_parameter() also uses, and its two inputs as
// declared in ChatGptAskInputs.
constexpr std::string_view kRunInputsDescription =
    "Key-value vars passed to the flow. Common keys depend on the flow — e.g. `chatgpt-ask` accepts `prompt` and "
    "`response_format`.";

// Form (b) means one value holding several URLs, and the `url` named at the end is the one the
// upload route answers with.
constexpr std::string_view kVarsDescription =
    "Flow input variables. Image-type inputs (e.g. `input_images`) accept: (a) a public/remote image URL, (b) a JSON "
    "array of URLs for multiple images, or (c) a file path on the server. To send a local file, first POST it to "
    "/upload and pass the returned `url` here.";

// Works on its own copy of the schema, and the example keeps its JSON type: type("integer") with
// 900 gives {"example": 900, "type": "integer"}.
Json example_of(Json schema, Json example) {
  schema["example"] = std::move(example);
  return schema;
}

}  // namespace

// Registers the common and profile schemas. The keys set here are the exact names that ref() is
// called with, so renaming one means changing its references as well.
void add_profile_schemas(Json& schemas) {
  schemas["Error"] = object_of({{"error", type("string")}});
  schemas["OkResponse"] = object_of({{"ok", type("boolean")}});
  schemas["ProfileFingerprint"] = object_of({
      {"latitude", example_of(type("number"), 34.0522)},
      {"locale", example_of(type("string"), "en-US")},
      {"longitude", example_of(type("number"), -118.2437)},
      {"os", example_of(type("string"), "windows")},
      {"screenHeight", example_of(type("integer"), 900)},
      {"screenWidth", example_of(type("integer"), 1600)},
      {"timezone", example_of(type("string"), "America/Los_Angeles")},
  });
  Json fingerprint = ref("ProfileFingerprint");
  fingerprint["nullable"] = true;
  // `enum` is built with strings(), so it is an array of texts, and the example has to be one of
  // its values. There is no `required` list; nullable properties may be null, the others have a
  // fixed type when present.
  schemas["ProfileEntry"] = object_of({
      {"browserType",
       {{"enum", strings({"chrome-cdp", "cloak", "adspower", "gologin", "multilogin"})},
        {"example", "adspower"},
        {"type", "string"}}},
      {"createdAt", type("integer")},
      {"fingerprint", std::move(fingerprint)},
      {"headlessOverride", nullable("boolean")},
      {"id", type("string")},
      {"name", type("string")},
      {"profileDir", type("string")},
      {"proxy", nullable("string")},
      {"proxyId", nullable("string")},
      {"remoteApiUrl", nullable("string")},
      {"remoteProfileId", nullable("string")},
  });
  // Only `name` is required, so {"name": "Work"} is a complete request and `proxy` may be left out
  // or null.
  schemas["CreateProfileRequest"] = object_of({{"name", type("string")}, {"proxy", nullable("string")}}, {"name"});
  // Has the same seven properties as ProfileFingerprint, but each may be null here, which is why
  // it is not a reference to that schema. A property added to one needs adding to the other.
  Json fingerprint_update = object_of({
      {"latitude", nullable("number")},
      {"locale", nullable("string")},
      {"longitude", nullable("number")},
      {"os", nullable("string")},
      {"screenHeight", nullable("integer")},
      {"screenWidth", nullable("integer")},
      {"timezone", nullable("string")},
  });
  // Lets the whole fingerprint be null as well as its single properties; nullable() cannot be used
  // because it makes a schema with only a type.
  fingerprint_update["nullable"] = true;
  schemas["UpdateProfileRequest"] =
      object_of({{"fingerprint", std::move(fingerprint_update)}, {"name", nullable("string")}});
}

void add_flow_schemas(Json& schemas) {
  schemas["ChatGptAskInputs"] = object_of(
      {
          {"prompt", described("string", "Question to send to ChatGPT")},
          {"response_format",
           {{"default", "text"},
            {"description", kResponseFormatDescription},
            {"enum", strings({"text", "markdown", "json"})},
            {"type", "string"}}},
      },
      {"prompt"});
  // Refers to FlowInputDef, which is registered just below. A reference is only text, so the order
  // of these assignments does not matter.
  schemas["FlowFileSummary"] = object_of({
      {"coverImage", nullable("string")},
      {"description", nullable("string")},
      {"filePath", type("string")},
      {"id", type("string")},
      {"inputs", array_of(ref("FlowInputDef"))},
      {"modifiedAt", type("integer")},
      {"tags", array_of(type("string"))},
      {"title", nullable("string")},
  });
  // `default` has the empty schema {}, which accepts a value of any type, since inputs differ in
  // type and `typeName` says which one applies.
  schemas["FlowInputDef"] = object_of({
      {"default", Json::object()},
      {"description", nullable("string")},
      {"name", type("string")},
      {"required", type("boolean")},
      {"typeName", example_of(type("string"), "string")},
  });
  // `inputs` and `output` carry no `type`, so their shape is left open. `status` lists four values
  // because a job can be read before it ends; FlowRunResponse lists only the two final ones.
  schemas["FlowJobRecord"] = object_of({
      {"createdAt", type("integer")},
      {"durationMs", nullable("integer")},
      {"error", nullable("string")},
      {"flowId", type("string")},
      {"id", type("string")},
      {"inputs", {{"nullable", true}}},
      {"output", {{"nullable", true}}},
      {"profileId", nullable("string")},
      {"status", {{"enum", strings({"queued", "running", "completed", "error"})}, {"type", "string"}}},
      {"updatedAt", type("integer")},
  });
  schemas["FlowJobRequest"] = object_of({{"inputs", nullable("object")}, {"profileId", nullable("string")}});
  // Starts from a nullable object and adds members, as the helpers have no form with both an
  // example and a description.
  Json run_inputs = nullable("object");
  run_inputs["description"] = kRunInputsDescription;
  run_inputs["example"] = {{"prompt", "Explain AI in 100 words"}, {"response_format", "text"}};
  // Neither option is required, and the object itself may be null, so {"profileId": "..."} alone
  // is a full FlowRunRequest.
  Json run_options = object_of({{"headless", nullable("boolean")}, {"timeoutSec", nullable("integer")}});
  run_options["nullable"] = true;
  schemas["FlowRunRequest"] = object_of(
      {
          {"inputs", std::move(run_inputs)},
          {"options", std::move(run_options)},
          {"profileId", described("string", "Profile ID from `GET /api/v1/profiles`")},
      },
      {"profileId"});
  schemas["FlowRunResponse"] = object_of({
      {"durationMs", nullable("integer")},
      {"error", nullable("string")},
      {"flowId", type("string")},
      {"output", {{"nullable", true}}},
      {"runId", type("string")},
      {"status", {{"enum", strings({"completed", "error"})}, {"type", "string"}}},
      {"success", type("boolean")},
  });
  Json profile_id = nullable("string");
  profile_id["description"] = "Profile ID to resolve browser config from";
  // No properties are listed, so `additionalProperties` states openly that any variable name is
  // accepted.
  Json vars = nullable("object");
  vars["description"] = kVarsDescription;
  vars["additionalProperties"] = true;
  Json simple_run = object_of({
      {"browserType", nullable("string")},
      {"profileId", std::move(profile_id)},
      {"remoteApiUrl", nullable("string")},
      {"remoteProfileId", nullable("string")},
      {"vars", std::move(vars)},
  });
  // The same holds at the top level: keys besides the five listed are allowed in the request.
  simple_run["additionalProperties"] = true;
  schemas["SimpleRunRequest"] = std::move(simple_run);
}

// Registers the queue's schemas, which nest through references: the snapshot holds task records,
// and each record holds log entries.
void add_queue_schemas(Json& schemas) {
  schemas["QueueTaskLogEntry"] = object_of({
      {"detail", type("string")},
      {"level", type("string")},
      {"stage", type("string")},
      {"timestamp", type("integer")},
  });
  schemas["QueueTaskRecord"] = object_of({
      {"createdAt", type("integer")},
      {"detail", nullable("string")},
      {"error", nullable("string")},
      {"finishedAt", nullable("integer")},
      {"id", type("string")},
      {"inputText", type("string")},
      {"logs", array_of(ref("QueueTaskLogEntry"))},
      {"profileIds", array_of(type("string"))},
      {"profileNames", array_of(type("string"))},
      {"result", {{"nullable", true}}},
      {"saveDir", nullable("string")},
      {"startedAt", nullable("integer")},
      // The seven statuses the queue sets and reads.
      {"status",
       {{"enum", strings({"queued", "pending", "running", "stopping", "completed", "error", "stopped"})},
        {"type", "string"}}},
      {"styleHint", nullable("string")},
      {"updatedAt", type("integer")},
      {"workflowId", type("string")},
      {"workflowName", type("string")},
  });
  // Accepts both a single `profileId` and a list `profileIds`, whereas the record reports only the
  // list. Neither is required; a request with `workflowId` and `inputText` is complete.
  schemas["SaveQueueTaskRequest"] = object_of(
      {
          {"inputText", type("string")},
          {"profileId", nullable("string")},
          {"profileIds", array_of(type("string"))},
          {"referenceImagePath", nullable("string")},
          {"saveDir", nullable("string")},
          {"styleHint", nullable("string")},
          {"workflowId", type("string")},
      },
      {"workflowId", "inputText"});
  // `runningTaskId` is one id or null, so the snapshot can name a single running task, while open
  // browsers are given as a list of profile ids.
  schemas["QueueSnapshot"] = object_of({
      {"items", array_of(ref("QueueTaskRecord"))},
      {"openBrowserProfileIds", array_of(type("string"))},
      {"runningTaskId", nullable("string")},
  });
}

}  // namespace corvane::openapi
