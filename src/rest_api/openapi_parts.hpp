#pragma once
// Shared shapes of the description document and its section builders (internal to src/rest_api).

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane::openapi {

using Json = nlohmann::json;

// Schema shapes.
Json type(std::string_view name);                                     // {type}
Json nullable(std::string_view name);                                 // {nullable: true, type}
Json described(std::string_view name, std::string_view description);  // {description, type}
Json ref(std::string_view schema);                                    // {$ref: "#/components/schemas/<schema>"}
Json array_of(Json items);                                            // {items, type: "array"}
Json object_of(Json properties);                                      // {properties, type: "object"}
Json object_of(Json properties, std::initializer_list<std::string_view> required);
Json strings(std::initializer_list<std::string_view> items);  // an array of texts, in the given order

// Operation shapes.
Json content(std::string_view media_type, Json schema);  // {<media_type>: {schema}}
Json answer(std::string_view description);               // a response without a body
Json answer(std::string_view description, Json schema);  // a response with a JSON body
Json body(Json schema);                                  // a JSON request body, `required` true
Json optional_body(Json schema);                         // a JSON request body without `required`
Json id_parameter();                                     // the shared path parameter `id`
Json path_parameter(std::string_view name);              // {in: "path", name, required, schema}
Json example_id_parameter();                             // `id` with the example "chatgpt-ask"

struct Operation {
  std::string_view id;
  std::string_view summary;
  std::string_view tag;
  std::string_view description = {};  // left out when empty
  Json parameters = nullptr;          // left out when null
  Json request_body = nullptr;        // left out when null
  Json responses = Json::object();
};
Json operation(Operation op);

// The section builders; each inserts its entries into `components`/`schemas` or into `paths`.
void add_profile_schemas(Json& schemas);
void add_flow_schemas(Json& schemas);
void add_queue_schemas(Json& schemas);
void add_system_paths(Json& paths);
void add_gateway_paths(Json& paths);
void add_profile_paths(Json& paths);
void add_flow_paths(Json& paths);
void add_flow_job_paths(Json& paths);
void add_queue_paths(Json& paths);
void add_file_paths(Json& paths);

}  // namespace corvane::openapi
