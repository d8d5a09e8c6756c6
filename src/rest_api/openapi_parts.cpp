/*
 * Small constructors for the JSON fragments that an OpenAPI document repeats: schemas, parameters,
 * bodies, responses and whole operations. They nest by value, the result of one being moved into
 * the next, so a caller composes a path entry in a single expression and shares no state with
 * others. Braced lists of pairs whose first element is a text become JSON objects, which is what
 * most of these returns rely on.
 */
#include "rest_api/openapi_parts.hpp"

#include <string>
#include <utility>

namespace corvane::openapi {

namespace {
constexpr std::string_view kSchemaPrefix = "#/components/schemas/";
constexpr std::string_view kJson = "application/json";
}  // namespace

Json type(std::string_view name) { return {{"type", name}}; }

Json nullable(std::string_view name) { return {{"nullable", true}, {"type", name}}; }

Json described(std::string_view name, std::string_view description) {
  return {{"description", description}, {"type", name}};
}

// The name is only pasted after the prefix, not looked up, so ref("OkResponse") gives
// "#/components/schemas/OkResponse" whether or not that schema is registered, before or after.
Json ref(std::string_view schema) {
  std::string target(kSchemaPrefix);
  target += schema;
  return {{"$ref", std::move(target)}};
}

Json array_of(Json items) { return {{"items", std::move(items)}, {"type", "array"}}; }

Json object_of(Json properties) { return {{"properties", std::move(properties)}, {"type", "object"}}; }

Json object_of(Json properties, std::initializer_list<std::string_view> required) {
  Json schema = object_of(std::move(properties));
  schema["required"] = strings(required);
  return schema;
}

// Starts from an explicit array, so an empty list gives [] and not null.
Json strings(std::initializer_list<std::string_view> items) {
  Json list = Json::array();
  for (std::string_view item : items) list.push_back(item);
  return list;
}

// For example "text/event-stream" with a string schema gives {"text/event-stream": {"schema":
// {"type": "string"}}}.
Json content(std::string_view media_type, Json schema) {
  Json media = Json::object();
  media["schema"] = std::move(schema);
  Json out = Json::object();
  out[std::string(media_type)] = std::move(media);
  return out;
}

Json answer(std::string_view description) { return {{"description", description}}; }

Json answer(std::string_view description, Json schema) {
  return {{"content", content(kJson, std::move(schema))}, {"description", description}};
}

Json body(Json schema) { return {{"content", content(kJson, std::move(schema))}, {"required", true}}; }

Json optional_body(Json schema) { return {{"content", content(kJson, std::move(schema))}}; }

// `name` must equal the text between the braces in the path template, such as `flowId` for
// "/run/{flowId}".
Json path_parameter(std::string_view name) {
  return {{"in", "path"}, {"name", name}, {"required", true}, {"schema", type("string")}};
}

Json id_parameter() { return path_parameter("id"); }

Json example_id_parameter() {
  Json parameter = id_parameter();
  parameter["example"] = "chatgpt-ask";
  return parameter;
}

// Takes its argument by value so that the JSON members can be moved out.
Json operation(Operation op) {
  Json out = Json::object();
  out["operationId"] = op.id;
  out["summary"] = op.summary;
  out["tags"] = strings({op.tag});
  if (!op.description.empty()) out["description"] = op.description;
  // Only null counts as absent; an empty array would still be written.
  if (!op.parameters.is_null()) out["parameters"] = std::move(op.parameters);
  if (!op.request_body.is_null()) out["requestBody"] = std::move(op.request_body);
  out["responses"] = std::move(op.responses);
  return out;
}

}  // namespace corvane::openapi
