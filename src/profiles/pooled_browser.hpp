#pragma once
// Opening a page in a profile's pooled browser, closing the hidden browser that ran for it first when needed.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "profiles/browser_worker.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

// Any thread; blocks on the worker. One POST of the open-page body: the 2xx reply as JSON, or "Không gọi được
// worker: {}", "Worker trả về không đọc được: {}", "Không mở được browser: {}" (other status, the raw body).
Result<nlohmann::json> post_open_page(BrowserWorker& worker, const std::string& url, const std::string& body);

// Any thread; blocks on the guard and the worker; the profiles lock only for the lookup. Opens the page (none:
// about:blank) in the profile's visible pooled browser; a browser running hidden is closed first unless flows
// run on it, then the page is asked for once more. Registers the session (profile id, profile id) on success.
Result<OpenProfileBrowserResult> open_pooled_profile_browser(WorkerState& state, BrowserWorker& worker,
                                                             const std::string& profile_id,
                                                             const std::optional<std::string>& page_url, bool dedicated,
                                                             bool focus);

// Pure. The number of runs a close reply names ("runs" when an array, else 0), when its "status" is "busy".
std::optional<std::size_t> busy_run_count(const nlohmann::json& reply);

}  // namespace corvane
