#pragma once
// The catalogue commands: the store's flows, one flow with its versions, and the updates of installed flows.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/store_records.hpp"

namespace corvane {

inline constexpr const char* kStoreFlowsPath = "/api/store/flows";
inline constexpr const char* kCheckUpdatesPath = "/api/store/flows/check-updates";

// Any thread; blocks on the secret store and one request. A missing or unreadable session is sent as an empty
// cookie and the server decides. Cover addresses come back absolute.
Result<std::vector<StoreFlowSummary>> store_list_flows();
Result<StoreFlowDetail> store_get_flow(const std::string& slug);

// Any thread; blocks on the secret store, the manifest and at most one request. Needs a session; an empty manifest
// answers no updates without a request. The body lists the installed slugs in byte order.
Result<std::vector<FlowUpdateInfo>> store_check_updates(const std::filesystem::path& manifest_path);

}  // namespace corvane
