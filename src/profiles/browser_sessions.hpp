#pragma once
// The registry of profile browsers this application opened, and the worker's own list of open browsers.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "profiles/browser_worker.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct SessionState;

// Any thread; one insert under the sessions lock. Replaces an entry of the same profile.
Status register_browser_session(SessionState& state, const std::string& profile_id, const std::string& session_id);

// Any thread; one removal under the sessions lock. By profile id first, else by the first matching session id;
// answers the other side of the removed entry, or none (no error) when nothing matched.
Result<std::optional<std::string>> remove_browser_session(SessionState& state, const std::string& id);

// Any thread; blocks on the worker, no guard, no lock. The browsers open in the worker, in its order; an
// unreachable worker gives an empty list.
Result<std::vector<OpenBrowserInfo>> list_open_browsers(BrowserWorker& worker);

}  // namespace corvane
