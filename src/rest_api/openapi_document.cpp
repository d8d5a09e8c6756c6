/*
 * Builds the OpenAPI description of the HTTP API as one JSON value and turns it into text. The
 * root object gets its fixed entries, then the components, then the paths, with the section
 * builders adding entries to objects passed to them by reference. The key requirement is laid over
 * the finished paths in a last pass, so the section builders need not know about keys. No state is
 * kept between calls.
 */
#include "rest_api/openapi_document.hpp"

#include <array>
#include <utility>

#include "rest_api/openapi_parts.hpp"
#include "types/json/writer.hpp"

namespace corvane {

namespace {

using openapi::Json;

constexpr std::string_view kInfoDescription =
    "Corvane browser automation engine API. All `/api/v1/` routes require `X-API-Key` header when auth is enabled.";

// The one route under "/api/v1/" that the router leaves open.
constexpr std::string_view kOpenHealthPath = "/api/v1/health";

// Lower case, to match the method keys the section builders write; other members of a path item
// are left alone.
constexpr std::array<std::string_view, 5> kSecuredMethods = {"get", "post", "put", "delete", "patch"};

// True for the paths the router checks for the key: the "/api/v1" nest (less its health route), the run and
// upload routes and the gateway.
bool key_checked(std::string_view path) {
  // Must come first, since the health path also starts with "/api/v1/". The match is exact, so
  // "/api/v1/health/x" would still count as checked.
  if (path == kOpenHealthPath) return false;
  return path.starts_with("/api/v1/") || path.starts_with("/run/") || path == "/upload" || path.starts_with("/v1/");
}

// The name has to equal the key under `securitySchemes`, or the requirement points at no scheme.
Json key_requirement() { return Json::array({Json{{"ApiKeyAuth", Json::array()}}}); }

}  // namespace

void add_api_key_requirements(Json& document) {
  if (!document.is_object()) return;
  auto paths = document.find("paths");
  if (paths == document.end() || !paths->is_object()) return;
  for (auto& [path, item] : paths->items()) {
    if (!key_checked(path) || !item.is_object()) continue;
    for (std::string_view method : kSecuredMethods) {
      auto op = item.find(method);
      // Adds a member inside the operation only, so the objects being walked gain no entries
      // during the loop.
      if (op != item.end() && op->is_object()) (*op)["security"] = key_requirement();
    }
  }
}

Json build_openapi_document(std::string_view base_url, bool key_flag) {
  Json root = Json::object();
  root["openapi"] = "3.0.3";
  root["info"] = {{"description", kInfoDescription}, {"title", "Corvane REST API"}, {"version", "1.0.0"}};
  root["servers"] = Json::array({Json{{"description", "Local Corvane instance"}, {"url", base_url}}});

  Json components = Json::object();
  components["securitySchemes"] = {{"ApiKeyAuth", {{"in", "header"}, {"name", "X-API-Key"}, {"type", "apiKey"}}}};
  Json schemas = Json::object();
  openapi::add_profile_schemas(schemas);
  openapi::add_flow_schemas(schemas);
  openapi::add_queue_schemas(schemas);
  components["schemas"] = std::move(schemas);
  root["components"] = std::move(components);

  Json paths = Json::object();
  openapi::add_system_paths(paths);
  openapi::add_gateway_paths(paths);
  openapi::add_profile_paths(paths);
  openapi::add_flow_paths(paths);
  openapi::add_flow_job_paths(paths);
  openapi::add_queue_paths(paths);
  openapi::add_file_paths(paths);
  root["paths"] = std::move(paths);

  // Has to follow the move into `root`: the pass looks `paths` up there and returns without a word
  // when it is absent.
  if (key_flag) add_api_key_requirements(root);
  return root;
}

std::string write_openapi_document(std::string_view base_url, bool key_flag) {
  return json::write_value(build_openapi_document(base_url, key_flag));
}

}  // namespace corvane
