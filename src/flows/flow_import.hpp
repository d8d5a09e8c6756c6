#pragma once
// Flows that cross the worker: import (checked by the worker first), validation and the node-type catalogue.

#include <string>

#include "base/result.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_ids.hpp"
#include "flows/flow_records.hpp"
#include "flows/flow_worker.hpp"

namespace corvane::flows {

// Any thread; blocks on disk I/O and on the worker (no time limit). Reads the flow file at `path`, has the worker
// check it and stores it in the user folder under its own id, or under the next free "{id}-import" id. The check's
// body is its verdict whatever the status: without "ok": true the file is refused as invalid.
Result<FlowImportResult> import_flow(const FlowFolders& folders, FlowWorker& worker, const std::string& path);

// Any thread; blocks on the worker. The worker's check reply for `flow`, unchanged.
Result<Json> validate_flow(FlowWorker& worker, const Json& flow);

// Any thread; blocks on the worker. The worker's node-type catalogue, unchanged.
Result<Json> list_node_types(FlowWorker& worker);

}  // namespace corvane::flows
