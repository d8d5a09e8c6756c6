#pragma once
// The API description document of the local HTTP API (OpenAPI 3.0.3), built afresh for every request.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

// Any thread; pure, takes no lock and cannot fail. The whole document for one request: `base_url` is copied
// byte for byte into the server entry; with `key_flag` every key-checked operation carries the key requirement.
nlohmann::json build_openapi_document(std::string_view base_url, bool key_flag);

// Any thread; pure. Sets `security` [{"ApiKeyAuth": []}] on the get, post, put, delete and patch operations of
// every path the router checks for the key ("/api/v1/..." but the open health route, "/run/...", "/upload",
// "/v1/..."), replacing any `security` they had. Anything missing or not an object is skipped.
void add_api_key_requirements(nlohmann::json& document);

// Any thread; pure. The document written as compact JSON, objects with their keys in byte order.
std::string write_openapi_document(std::string_view base_url, bool key_flag);

}  // namespace corvane
