#pragma once
// The workflow-run routes: a synchronous and a queued run of a stored workflow, the list of runs, one run and its
// stop. Every run is a record of the workflow-run registry; none reaches the worker.

#include "rest_api/route_table.hpp"

namespace corvane {

// Any worker thread; takes the workflow list's lock, then the registry's locks one at a time.
HttpResponse rest_run_workflow_sync(const RestContext& context, const HttpRequest& request);
HttpResponse rest_queue_workflow(const RestContext& context, const HttpRequest& request);
// Any worker thread; registry lock.
HttpResponse rest_list_workflow_runs(const RestContext& context, const HttpRequest& request);
HttpResponse rest_get_workflow_run(const RestContext& context, const HttpRequest& request);
// Any worker thread; queue lock, then the registry lock with the active-runs lock inside it.
HttpResponse rest_stop_workflow_run(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
