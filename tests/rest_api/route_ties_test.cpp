// The HTTP API's three lists of its routes agree: the router's table, the status record's endpoint catalogue and
// the description document's paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "rest_api/endpoint_catalogue.hpp"
#include "rest_api/openapi_document.hpp"
#include "rest_api/route_table.hpp"

namespace corvane {
namespace {

using Operations = std::set<std::string>;

// "GET /api/v1/flows/{}" for "GET" "/api/v1/flows/{id}" or the router's "/api/v1/flows/:id" ("*rest" alike):
// parameters compare by place, not by name.
std::string operation(std::string method, const std::string& path) {
  static const std::regex parameter(R"(\{[^}/]+\}|[:*][^/]+)");
  return method + " " + std::regex_replace(path, parameter, "{}");
}

Operations routed() {
  Operations out;
  for (const auto& row : rest_route_table()) {
    if (row.method != "OPTIONS") out.insert(operation(row.method, row.pattern));
  }
  return out;
}

Operations catalogued() {
  Operations out;
  for (const auto& endpoint : build_endpoint_catalogue()) out.insert(operation(endpoint.method, endpoint.path));
  return out;
}

Operations documented() {
  Operations out;
  const auto document = build_openapi_document("http://127.0.0.1:1", false);
  for (const auto& [path, item] : document.at("paths").items()) {
    for (const auto& [method, op] : item.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "GET" || upper == "POST" || upper == "PUT" || upper == "DELETE" || upper == "PATCH") {
        out.insert(operation(upper, path));
      }
    }
  }
  return out;
}

Operations minus(const Operations& a, const Operations& b) {
  Operations out;
  for (const auto& x : a) {
    if (!b.contains(x)) out.insert(x);
  }
  return out;
}

TEST(RouteTies, TheCatalogueTheDocumentAndTheRouterNameTheSameRoutes) {
  const auto routes = routed(), catalogue = catalogued(), document = documented();
  ASSERT_GT(catalogue.size(), 20u);
  // The document's fixed set of paths leaves out the workflow routes.
  const Operations workflows = {"GET /api/v1/workflows",           "POST /api/v1/workflows",
                                "GET /api/v1/workflows/{}",        "POST /api/v1/workflows/{}/run-sync",
                                "POST /api/v1/workflows/{}/queue", "GET /api/v1/workflow-runs",
                                "GET /api/v1/workflow-runs/{}",    "POST /api/v1/workflow-runs/{}/stop"};
  // Every catalogued endpoint is answered, and documented but for those.
  EXPECT_THAT(minus(catalogue, routes), ::testing::IsEmpty());
  EXPECT_THAT(minus(catalogue, document), ::testing::ContainerEq(workflows));
  // Every documented operation is answered.
  EXPECT_THAT(minus(document, routes), ::testing::IsEmpty());
  // Every answered route is documented, but for the workflow routes and these: the document's own pages, the
  // files (and the library's bare prefix), the gateway's jobs, the execution history and the flow duplicate.
  Operations undocumented = {"GET /api/docs",
                             "GET /api/docs.json",
                             "GET /api/openapi.json",
                             "GET /media/{}",
                             "GET /library/{}",
                             "GET /library/",
                             "GET /v1/chat/jobs",
                             "GET /v1/chat/jobs/{}",
                             "GET /api/v1/executions",
                             "GET /api/v1/executions/{}",
                             "POST /api/v1/flows/{}/duplicate"};
  undocumented.insert(workflows.begin(), workflows.end());
  EXPECT_THAT(minus(routes, document), ::testing::ContainerEq(undocumented));
}

}  // namespace
}  // namespace corvane
