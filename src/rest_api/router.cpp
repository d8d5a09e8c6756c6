/*
 * Takes a request from its head to its answer against one table of rows. on_head applies the
 * refusals, the routing and the key check, then either answers or names a body limit; with_body
 * routes again and runs the handler with the parameters on_head left in the request. lane goes
 * through the same checks only to choose where the work runs, so a change to them in on_head
 * belongs there too. Answers leave through finish, which adds the CORS headers.
 */
#include "rest_api/router.hpp"

#include <utility>

#include "base/percent_text.hpp"
#include "base/text.hpp"
#include "rest_api/api_key.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/file_routes.hpp"
#include "rest_api/origin_policy.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

constexpr const char* kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr const char* kBodyFailed = "Failed to buffer the request body: error reading a body from connection";
constexpr const char* kNotJson = "Expected request with `Content-Type: application/json`";

// Empty segments are kept: "/a/" gives "a" and "", and "/" gives one empty segment. The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.starts_with('/')) return segments;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Matches the raw path against one pattern, collecting raw parameters.
bool match_pattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>& params) {
  // A pattern has to begin with "/": without it there are no segments to compare, and the loop
  // below would check nothing.
  auto wanted = split_segments(pattern);
  if (!path.starts_with('/')) return false;
  std::string_view rest = path.substr(1);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    std::string_view segment = wanted[i];
    // Takes the whole rest, slashes included, and ends the match, so a star segment belongs at the
    // end of its pattern.
    if (segment.starts_with('*')) {
      if (rest.empty()) return false;
      params.emplace(std::string(segment.substr(1)), std::string(rest));
      return true;
    }
    auto slash = rest.find('/');
    std::string_view actual = rest.substr(0, slash);
    bool last = i + 1 == wanted.size();
    // The last pattern segment must meet the last path segment. For "/flows/:id" and
    // "/flows/7/run", "7" is compared with the last segment while a slash still follows, so the
    // match fails; "/flows/7/" fails the same way.
    if (last != (slash == std::string_view::npos)) return false;
    if (segment.starts_with(':')) {
      if (actual.empty()) return false;
      params.emplace(std::string(segment.substr(1)), std::string(actual));
    } else if (segment != actual) {
      return false;
    }
    rest = last ? std::string_view{} : rest.substr(slash + 1);
  }
  return true;
}

// Read anew for each request, so the Host and Origin rules follow a changed public URL, while the
// CORS headers keep the one given to the constructor.
std::optional<std::string> current_public_url(WorkerState& state) { return state.public_url.read_or(std::nullopt); }

}  // namespace

RouteMatch match_route(const std::vector<RouteRow>& rows, std::string_view method, std::string_view path) {
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  RouteMatch match;
  for (const RouteRow& row : rows) {
    // Fresh for each row, so what a failed match has already collected does not reach the next
    // one.
    std::map<std::string, std::string> params;
    if (!match_pattern(row.pattern, path, params)) continue;
    // The first row that fits the path lends its group even when no method fits, so on_head still
    // asks for the key before it answers 405.
    if (!match.path_known) {
      match.path_known = true;
      match.group = row.group;
      match.raw_params = params;
    }
    if (row.method == wanted) {
      // Points into `rows`, so the match is good only while that vector lives unchanged.
      match.row = &row;
      match.group = row.group;
      match.raw_params = std::move(params);
      return match;
    }
  }
  return match;
}

std::optional<std::string> decode_path_param(std::string_view text) {
  std::string out = percent_decode(text);
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// "Application/Problem+JSON; charset=utf-8" is cut at the semicolon, lowered to
// "application/problem+json" and accepted by its suffix. The lowering covers ASCII letters only
// and does not depend on the locale.
bool is_json_content_type(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(type.begin());
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto slash = type.find('/');
  if (slash == std::string::npos || type.substr(0, slash) != "application") return false;
  std::string subtype = type.substr(slash + 1);
  // The size test asks for something before the suffix: "application/+json" has a subtype of
  // exactly 5 characters and is refused.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

RestRouter::RestRouter(std::vector<RouteRow> rows, RestContext context, std::optional<std::string> cors_public_url,
                       bool loopback)
    : rows_(std::move(rows)),
      context_(std::move(context)),
      cors_public_url_(std::move(cors_public_url)),
      loopback_(loopback) {}

// The Host rule holds for every method; preflights are exempt from the Origin rule only.
std::optional<HttpResponse> RestRouter::refuse_before_routing(const HttpRequest& request) const {
  auto public_url = current_public_url(*context_.worker);
  if (loopback_ && !is_allowed_host(request.headers, public_url)) return make_error_response_str(403, kHostRefusal);
  if (request.method == "OPTIONS") return std::nullopt;
  if (!check_request_origin(request.headers, public_url)) return make_error_response_str(403, kCrossOriginRefusal);
  return std::nullopt;
}

std::variant<HttpResponse, std::size_t> RestRouter::on_head(HttpRequest& request) const {
  if (auto refusal = refuse_before_routing(request)) return finish(std::move(*refusal), request);
  // Answered ahead of routing and the key check, so a preflight gets 200 for an unknown path as
  // well.
  if (request.method == "OPTIONS") return finish(empty_response(200), request, true);

  RouteMatch match = match_route(rows_, request.method, request.path);
  // An unknown path asks for the key too: a caller without one gets the key refusal there, not a
  // 404 that would tell which paths exist.
  if (!match.path_known || group_needs_key(match.group)) {
    const bool by_token = match.group == RouteGroup::library && library_token_allows(*context_.api, request);
    if (auto refusal = by_token ? std::nullopt : require_api_key(*context_.worker, request)) {
      return finish(std::move(*refusal), request);
    }
  }
  if (!match.path_known) return finish(empty_response(404), request);
  if (!match.row) return finish(empty_response(405), request);

  // Decoding waits until the raw path has matched, so "a%2Fb" counts as one segment and reaches
  // the handler as "a/b".
  for (const auto& [name, raw] : match.raw_params) {
    auto decoded = decode_path_param(raw);
    if (!decoded) {
      return finish(text_response(400, kPlainTextType, "Invalid URL: Invalid UTF-8 in `" + name + "`"), request);
    }
    request.params[name] = std::move(*decoded);
  }
  switch (match.row->body) {
    case BodyKind::none:
      // With no body to read the handler runs right here, and the request is answered without
      // with_body.
      return run(*match.row, request);
    case BodyKind::json:
      if (!is_json_content_type(request.header("content-type").value_or(""))) {
        return finish(text_response(415, kPlainTextType, kNotJson), request);
      }
      return kJsonBodyLimit;
    case BodyKind::raw:
      return kJsonBodyLimit;
    case BodyKind::upload:
      return kUploadBodyLimit;
  }
  // Not reached for the four named kinds; it gives the function a result for a value outside them.
  return kJsonBodyLimit;
}

HandlerLane RestRouter::lane(const HttpRequest& request) const {
  if (request.method == "OPTIONS") return HandlerLane::io;
  RouteMatch match = match_route(rows_, request.method, request.path);
  // These can leave before the checks below, since a refusal would choose the same lane.
  if (!match.row || match.group == RouteGroup::health) return HandlerLane::io;
  if (refuse_before_routing(request)) return HandlerLane::io;
  if (group_needs_key(match.group)) {
    const bool by_token = match.group == RouteGroup::library && library_token_allows(*context_.api, request);
    // The refusal is only tested for and then dropped; on_head makes the one that is sent.
    if (!by_token && require_api_key(*context_.worker, request)) return HandlerLane::io;
  }
  // The documentation needs no worker but builds large documents: a crowd of them must not hold the I/O threads.
  if (match.group == RouteGroup::docs) return HandlerLane::compute;
  return HandlerLane::wait;
}

HttpResponse RestRouter::with_body(HttpRequest& request, BodyRead read) const {
  // Decodes no parameters, so on_head must have run on this same request: handlers read
  // request.params, and a lookup such as params.at("id") throws when the name is absent.
  RouteMatch match = match_route(rows_, request.method, request.path);
  // The upload reader meets a cut or broken body as a malformed form and answers it itself.
  if (match.row && match.row->body == BodyKind::upload && read != BodyRead::complete) {
    request.body_cut = true;
    return run(*match.row, request);
  }
  if (read == BodyRead::too_large) return finish(text_response(413, kPlainTextType, kBodyTooLarge), request);
  if (read == BodyRead::failed) return finish(text_response(400, kPlainTextType, kBodyFailed), request);
  // on_head has already answered requests without a row; the test keeps the dereference below from
  // meeting null.
  if (!match.row) return finish(empty_response(404), request);
  return run(*match.row, request);
}

HttpResponse RestRouter::run(const RouteRow& row, HttpRequest& request) const {
  // A throw from the handler passes straight through, with no answer and no CORS headers made
  // here.
  return finish(row.handler(context_, request), request);
}

HttpResponse RestRouter::finish(HttpResponse response, const HttpRequest& request, bool preflight) const {
  add_cors_headers(response, request.header("origin"), cors_public_url_, preflight);
  return response;
}

}  // namespace corvane
