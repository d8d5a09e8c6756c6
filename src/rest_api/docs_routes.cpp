/*
 * Answers the open description routes from fixed text and from the current settings. The health
 * and page handlers ignore both arguments, so their answers don't depend on settings or state. The
 * other two read the worker's settings at each request through read_or, so a change shows in the
 * next answer without a restart. The two route functions hand the handlers to the router as rows.
 */
#include "rest_api/docs_routes.hpp"

#include "rest_api/endpoint_catalogue.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/openapi_document.hpp"
#include "rest_api/request_base.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/route_table.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {

// The header's extern declaration gives this const external linkage; without that include it would
// be private to this file. The integrity hash belongs to the exact script version in the URL, so
// the two must change together, or the browser refuses to run the viewer.
const std::string_view kDocsPage =
    "<!doctype html>\n"
    "<html>\n"
    "<head>\n"
    "  <title>Corvane API</title>\n"
    "  <meta charset=\"utf-8\"/>\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
    "</head>\n"
    "<body>\n"
    "  <script id=\"api-reference\" data-url=\"/api/openapi.json\"></script>\n"
    "  <script src=\"https://cdn.jsdelivr.net/npm/@scalar/api-reference@1.82.1/dist/browser/standalone.js\" "
    "integrity=\"sha384-3llXraiLKrfG/eL4517CCzYH4wdaQ+bXhZeTcZKnEyJUu2vwIdsFBOVMa3m5lD4h\" "
    "crossorigin=\"anonymous\"></script>\n"
    "</body>\n"
    "</html>";

namespace {
constexpr const char* kHealthBody = R"({"message":"Corvane REST API is healthy","ok":true})";
}  // namespace

HttpResponse docs_page_response(std::string_view page) { return text_response(200, kHtmlType, std::string(page)); }

HttpResponse rest_get_health(const RestContext&, const HttpRequest&) { return json_response(200, kHealthBody); }

HttpResponse rest_docs_page(const RestContext&, const HttpRequest&) { return docs_page_response(kDocsPage); }

HttpResponse rest_docs_catalogue(const RestContext& context, const HttpRequest&) {
  auto public_url = context.worker->public_url.read_or(std::nullopt);
  bool enabled = context.worker->api_enabled.read_or(false);
  // The last argument is the key: this route is open, so none is passed and the record can't carry
  // one.
  RestApiInfo info = build_rest_api_info(*context.api, std::move(public_url), enabled, std::nullopt);
  return json_response(200, json::write(info));
}

HttpResponse rest_openapi_document(const RestContext& context, const HttpRequest& request) {
  auto public_url = context.worker->public_url.read_or(std::nullopt);
  std::string base = request_base_url(request.headers, public_url ? *public_url : context.api->base_url);
  auto key = context.worker->api_key.read_or(std::nullopt);
  // Only this flag goes into the document, not the key. A key set to "" counts as no key.
  bool key_flag = key && !key->empty();
  return json_response(200, write_openapi_document(base, key_flag));
}

std::vector<RouteRow> health_routes() {
  return {{"GET", "/api/v1/health", RouteGroup::health, BodyKind::none, rest_get_health}};
}

std::vector<RouteRow> docs_routes() {
  return {
      {"GET", "/api/docs", RouteGroup::docs, BodyKind::none, rest_docs_page},
      {"GET", "/api/docs.json", RouteGroup::docs, BodyKind::none, rest_docs_catalogue},
      {"GET", "/api/openapi.json", RouteGroup::docs, BodyKind::none, rest_openapi_document},
  };
}

}  // namespace corvane
