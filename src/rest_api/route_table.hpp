#pragma once
// The rows of the API's route table. Each route file answers its rows; route_table.cpp joins them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rest_api/http_types.hpp"

namespace corvane {

struct WorkerState;
struct RestApiState;

// What every handler gets of the application.
struct RestContext {
  std::shared_ptr<WorkerState> worker;
  std::shared_ptr<RestApiState> api;
};

// Whether the key check guards a route: management, run and upload, gateway and library do; the others do not.
// The library also lets a GET through with the window's media token instead of the key.
enum class RouteGroup { management, health, run_upload, gateway, docs, files, library };

// How a route's body is read before its handler runs.
enum class BodyKind {
  none,    // not read
  json,    // JSON Content-Type required (415), at most kJsonBodyLimit bytes (413)
  raw,     // any Content-Type, at most kJsonBodyLimit bytes
  upload,  // any Content-Type, at most kUploadBodyLimit bytes
};

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;
inline constexpr std::size_t kUploadFileLimit = 26'214'400;
inline constexpr std::size_t kUploadFramingRoom = 1'048'576;
inline constexpr std::size_t kUploadBodyLimit = kUploadFileLimit + kUploadFramingRoom;

using RouteHandler = std::function<HttpResponse(const RestContext&, const HttpRequest&)>;

// One method on one path pattern. ":name" takes one non-empty segment, "*name" the non-empty rest of the path.
struct RouteRow {
  std::string method;
  std::string pattern;
  RouteGroup group;
  BodyKind body;
  RouteHandler handler;
};

// Rows of the routes built so far, one function per route file.
std::vector<RouteRow> health_routes();
std::vector<RouteRow> docs_routes();
std::vector<RouteRow> flow_file_routes();
std::vector<RouteRow> file_routes();
std::vector<RouteRow> upload_routes();
std::vector<RouteRow> profile_routes();
std::vector<RouteRow> queue_routes();
std::vector<RouteRow> workflow_routes();
std::vector<RouteRow> run_routes();
std::vector<RouteRow> flow_job_routes();
std::vector<RouteRow> gateway_routes();
std::vector<RouteRow> simple_run_routes();
std::vector<RouteRow> execution_routes();
std::vector<RouteRow> workflow_run_routes();

// Every row of the table.
std::vector<RouteRow> rest_route_table();

// Whether routes of this group need the key.
bool group_needs_key(RouteGroup group);

}  // namespace corvane
