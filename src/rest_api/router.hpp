#pragma once
// The request handling of one server run: preflight, Host and origin refusals, routing on the raw target, the key
// check, the method, path parameters and body rules, then the handler; CORS headers on every answer.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rest_api/route_table.hpp"

namespace corvane {

// Where a request's handler runs (see HttpService::lane).
enum class HandlerLane { io, compute, wait };

// How reading a body ended.
enum class BodyRead { complete, too_large, failed };

struct RouteMatch {
  const RouteRow* row = nullptr;  // the row for the request's method; null when only the path matched
  bool path_known = false;        // some row serves this path
  RouteGroup group = RouteGroup::management;
  std::map<std::string, std::string> raw_params;  // not decoded yet
};

// Pure. The row serving `method` on the raw `path` of `rows`; HEAD finds GET rows.
RouteMatch match_route(const std::vector<RouteRow>& rows, std::string_view method, std::string_view path);

// Pure. Percent-decodes `text`; none when the result is not valid UTF-8.
std::optional<std::string> decode_path_param(std::string_view text);

class RestRouter {
 public:
  // The public URL the CORS rule allows is taken now; `loopback` turns on the Host check.
  RestRouter(std::vector<RouteRow> rows, RestContext context, std::optional<std::string> cors_public_url,
             bool loopback);

  // Any thread. A request whose head has arrived: its answer, or the body limit to read before `with_body`.
  std::variant<HttpResponse, std::size_t> on_head(HttpRequest& request) const;

  // Any thread. Where answering `request` runs: on the I/O thread for what the router answers itself (refusals,
  // preflights, 404, 405) and the health route, on the compute lane for the documentation, else where it may wait.
  HandlerLane lane(const HttpRequest& request) const;

  // Any thread. A request whose body was read as `read` says: its answer.
  HttpResponse with_body(HttpRequest& request, BodyRead read) const;

 private:
  std::optional<HttpResponse> refuse_before_routing(const HttpRequest& request) const;
  HttpResponse run(const RouteRow& row, HttpRequest& request) const;
  HttpResponse finish(HttpResponse response, const HttpRequest& request, bool preflight = false) const;

  std::vector<RouteRow> rows_;
  RestContext context_;
  std::optional<std::string> cors_public_url_;
  bool loopback_;
};

// Pure. Whether a Content-Type names JSON: application/json or any "+json" subtype, parameters allowed.
bool is_json_content_type(std::string_view content_type);

}  // namespace corvane
