#pragma once
// Installing a store flow through the worker, and previewing an update against the worker's flow check.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "nlohmann/json.hpp"
#include "store/store_error.hpp"
#include "types/store_records.hpp"

namespace corvane {

struct WorkerState;

// Pure. True when some run object has "flow_id" equal to the slug and "status" "running" or "queued".
bool has_active_run_for_flow(const nlohmann::json& runs, const std::string& slug);

// Pure. The download path of a slug, with "?version=" and the percent-encoded version when one is asked.
std::string store_download_path(const std::string& slug, const std::optional<std::string>& version);

// Any thread; blocks on the secret store, the server, the worker and the disk. Downloads the flow, refuses a
// conflicting, unconfirmed or running flow, backs up a locally changed copy, has the worker save it, and records
// its hash in the manifest. A changed copy that cannot be read stops the install.
Result<InstalledStoreFlow> install_store_flow(WorkerState& state, const std::string& slug,
                                              const std::optional<std::string>& version, bool overwrite);

// Any thread; blocks on the secret store, the server and the worker. The worker's findings for that version; a
// check that could not run answers its error text.
Result<std::vector<FlowWarning>> store_preview_update(WorkerState& state, const std::string& slug,
                                                      const std::string& version);

}  // namespace corvane
