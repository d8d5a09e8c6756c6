// GET /api/v1/executions and /api/v1/executions/:run_id: the worker's run history, relayed.

#include <map>

#include "base/percent_text.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/worker_relay.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// Encodes one name or value for a form query: letters, digits and "*-._" stay, a space becomes
// "+", and any other byte becomes "%" with two upper-case hex digits. "a b/c" gives "a+b%2Fc".
std::string form_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: with a signed char, one above 127 would be negative and c >> 4
  // would index before the start of hex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// Pure. The query's pairs, the last value of a repeated name kept, form-encoded again; empty without pairs.
std::string reencode_query(std::string_view query) {
  // The map orders the pairs by name, so the worker sees sorted names and not the caller's order:
  // "b=2&a=1&b=3" becomes "a=1&b=3".
  std::map<std::string, std::string> pairs;
  for (auto& [name, value] : form_pairs(query)) pairs[std::move(name)] = std::move(value);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

namespace {

HttpResponse rest_list_executions(const RestContext& context, const HttpRequest& request) {
  // Checked before relaying, so an unhealthy worker gives 503 with the guard's own text.
  if (auto healthy = ensure_worker_healthy(*context.worker); !healthy) {
    return make_error_response(503, healthy.error());
  }
  std::string query = reencode_query(request.query);
  return relay_to_worker(*context.worker, "GET", "/runner/executions" + (query.empty() ? "" : "?" + query),
                         std::nullopt, RelayOptions{.gone = request.gone});
}

HttpResponse rest_get_execution(const RestContext& context, const HttpRequest& request) {
  // The name must match ":run_id" in the route row below; rename both together.
  const std::string& id = request.params.at("run_id");
  // The id is pasted into the worker's path unencoded, so it must pass this check first. A bad id
  // gets 400 even when the worker is down.
  if (!is_relay_id(id)) return make_error_response_str(400, "Invalid run_id");
  if (auto healthy = ensure_worker_healthy(*context.worker); !healthy) {
    return make_error_response(503, healthy.error());
  }
  return relay_to_worker(*context.worker, "GET", "/runner/executions/" + id, std::nullopt,
                         RelayOptions{.gone = request.gone});
}

}  // namespace

std::vector<RouteRow> execution_routes() {
  return {
      {"GET", "/api/v1/executions", RouteGroup::management, BodyKind::none, rest_list_executions},
      {"GET", "/api/v1/executions/:run_id", RouteGroup::management, BodyKind::none, rest_get_execution},
  };
}

}  // namespace corvane
