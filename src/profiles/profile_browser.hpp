#pragma once
// The window's opening and closing of a profile's visible browser, with the checks on the page address.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/url_host.hpp"
#include "profiles/browser_worker.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;
class Emitter;

// Resolves a host name with a port to its addresses in the resolver's order, or the resolver's error text.
using HostResolver =
    std::function<Result<std::vector<platform::IpAddress>>(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo); blocks the calling thread.
HostResolver system_host_resolver();

// Any thread; blocks on `resolve`. For an address whose host is a name: refuses it when the name cannot be
// resolved or any resolved address is internal. Address literals, about:blank and unparsable text pass.
Status check_page_host_addresses(const std::string& url, const HostResolver& resolve);

// Any thread; blocks on the resolver, the guard and the worker. The page guard and host check come before
// anything reaches the worker; then the pooled open with focus, then the queue is told.
Result<OpenProfileBrowserResult> open_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                                      const HostResolver& resolve, const std::string& profile_id,
                                                      const std::optional<std::string>& url,
                                                      std::optional<bool> dedicated);

// Any thread; blocks on the worker, no guard. Closes the pooled browser, else the remote one; removes the session
// when the worker confirms; tells the queue on every answer that is not an error.
Result<bool> close_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                   const std::string& session_id);

}  // namespace corvane
