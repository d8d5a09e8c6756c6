#pragma once
// Profile browsers of remote anti-detect services (adspower, gologin, multilogin): checking and opening them.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "profiles/browser_worker.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;
class Emitter;

// Pure. True for exactly "adspower", "gologin" and "multilogin".
bool is_remote_browser_type(std::string_view browser_type);

// Any thread; blocks on the guard and the worker. What the worker finds at the profile's remote address.
Result<CheckRemoteBrowserResult> check_remote_profile_browser(WorkerState& state, BrowserWorker& worker,
                                                              const std::string& profile_id);

// Any thread; blocks on the guard and the worker. Opens the service's browser (other types: the pooled browser),
// records the session, tells the queue; answers the profile id.
Result<std::string> open_remote_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                                const std::string& profile_id);

}  // namespace corvane
