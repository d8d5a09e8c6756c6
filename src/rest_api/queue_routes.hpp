#pragma once
// The queue task routes (snapshot, list, create, read, update, delete) and their controls (reorder, stop, retry).

#include "rest_api/route_table.hpp"

namespace corvane {

HttpResponse rest_get_queue_snapshot(const RestContext& context, const HttpRequest& request);
HttpResponse rest_list_queue_tasks(const RestContext& context, const HttpRequest& request);
HttpResponse rest_create_queue_task(const RestContext& context, const HttpRequest& request);
HttpResponse rest_get_queue_task(const RestContext& context, const HttpRequest& request);
HttpResponse rest_update_queue_task(const RestContext& context, const HttpRequest& request);
// Answers {"ok": removed}; tells the window also when nothing was removed.
HttpResponse rest_delete_queue_task(const RestContext& context, const HttpRequest& request);
HttpResponse rest_reorder_queue_task(const RestContext& context, const HttpRequest& request);
// Each of these tells the window of the change, then sends its desktop notice.
HttpResponse rest_stop_queue_task(const RestContext& context, const HttpRequest& request);
HttpResponse rest_retry_queue_task(const RestContext& context, const HttpRequest& request);
HttpResponse rest_retry_failed_queue_task(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
