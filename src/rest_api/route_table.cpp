/*
 * Joins the rows of the route files into one table and tells which groups the key check guards.
 */
#include "rest_api/route_table.hpp"

namespace corvane {

bool group_needs_key(RouteGroup group) {
  return group == RouteGroup::management || group == RouteGroup::run_upload || group == RouteGroup::gateway ||
         group == RouteGroup::library;
}

std::vector<RouteRow> rest_route_table() {
  std::vector<RouteRow> rows;
  for (auto part : {
           health_routes,
           docs_routes,
           flow_file_routes,
           file_routes,
           upload_routes,
           profile_routes,
           queue_routes,
           workflow_routes,
           run_routes,
           flow_job_routes,
           gateway_routes,
           simple_run_routes,
           execution_routes,
           workflow_run_routes,
       }) {
    auto more = part();
    // The order of the list becomes the order of the table, and match_route takes the first row
    // that fits both path and method, so moving a part can change which handler answers.
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rows;
}

}  // namespace corvane
