#pragma once
// The full route table plus stand-in rows on the paths of routes built elsewhere, so that the router's rules can
// be tested on every group; each stand-in answers its path parameters (and the size of its body) as JSON.

#include <nlohmann/json.hpp>

#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/route_table.hpp"
#include "types/rest_api_records.hpp"

namespace corvane::testing {

inline HttpResponse echo_params(const RestContext&, const HttpRequest& request) {
  nlohmann::json body(request.params);
  body["bytes"] = request.body.size();
  return json_response(200, body.dump());
}

inline HttpResponse echo_record(const RestContext&, const HttpRequest& request) {
  auto record = read_json_body<RestApiEndpoint>(request);
  if (!record) return record.error();
  nlohmann::json body(request.params);
  body["method"] = record->method;
  return json_response(200, body.dump());
}

inline std::vector<RouteRow> table_with_stand_in_routes() {
  auto rows = rest_route_table();
  std::vector<RouteRow> more{
      {"GET", "/api/v1/profiles", RouteGroup::management, BodyKind::none, echo_params},
      {"POST", "/api/v1/flows", RouteGroup::management, BodyKind::json, echo_record},
      {"PUT", "/api/v1/flows/:id", RouteGroup::management, BodyKind::json, echo_record},
      {"GET", "/run/:id", RouteGroup::run_upload, BodyKind::raw, echo_params},
      {"POST", "/run/:id", RouteGroup::run_upload, BodyKind::raw, echo_params},
      {"POST", "/upload", RouteGroup::run_upload, BodyKind::upload, echo_params},
      {"GET", "/v1/models", RouteGroup::gateway, BodyKind::none, echo_params},
      {"GET", "/media/:filename", RouteGroup::files, BodyKind::none, echo_params},
      {"GET", "/library/*path", RouteGroup::files, BodyKind::none, echo_params},
  };
  rows.insert(rows.begin(), more.begin(), more.end());  // ahead of the real rows of the same paths
  return rows;
}

}  // namespace corvane::testing
