#pragma once
// The workflow routes: the stored list, one workflow, and the save of a custom workflow.

#include "rest_api/route_table.hpp"

namespace corvane {

HttpResponse rest_list_workflows(const RestContext& context, const HttpRequest& request);
HttpResponse rest_get_workflow(const RestContext& context, const HttpRequest& request);
HttpResponse rest_save_workflow(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
