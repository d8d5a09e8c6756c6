#pragma once
// The flow file routes: list, read, save, delete and duplicate the files of the user and built-in flows folders.

#include "rest_api/route_table.hpp"

namespace corvane {

// GET /api/v1/flows: the summaries of both folders, the user's winning, sorted by id.
HttpResponse rest_list_flows(const RestContext& context, const HttpRequest& request);
// GET /api/v1/flows/:id: the flow's JSON value, the user copy first.
HttpResponse rest_get_flow(const RestContext& context, const HttpRequest& request);
// POST /api/v1/flows and PUT /api/v1/flows/:id: writes the body under its own "id" in the user folder.
HttpResponse rest_save_flow(const RestContext& context, const HttpRequest& request);
// DELETE /api/v1/flows/:id: removes the user copy, if any.
HttpResponse rest_delete_flow(const RestContext& context, const HttpRequest& request);
// POST /api/v1/flows/:id/duplicate: a copy under the next free "-copy" id.
HttpResponse rest_duplicate_flow(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
