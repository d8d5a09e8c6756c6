#pragma once
// The server task and the switch: bind, serve and drain one server at a time; the window's API commands.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rest_api/route_table.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

struct WorkerState;
struct RestApiState;

// Pure. The address bound for `host`: an IPv4 or IPv6 literal as it stands, anything else 127.0.0.1.
std::string bind_ip_for_host(const std::string& host);
// Pure. Whether a bound address is a loopback one (127.0.0.0/8, ::1).
bool is_loopback_ip(const std::string& ip);

// Blocks until the server has stopped and drained; run on a thread of its own. Ends at once when another server
// holds the slot; a bind failure is recorded in last_error.
void serve_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api);
// As above, serving `rows` instead of the full route table.
void serve_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api, std::vector<RouteRow> rows);

// Any thread; returns at once. Runs serve_rest_api on a thread of its own.
void start_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api);

// Any thread; takes the slot lock. Signals the serving server to stop (it drains on its own), clears running and
// answers what running was.
bool stop_rest_server(RestApiState& api);

// Any thread; blocks up to `limit`. stop_rest_server, then waits for every server task to end. True when all did.
bool drain_rest_server(RestApiState& api, std::chrono::milliseconds limit);

// Setup: starts the server when api_enabled is on (a broken lock counts as off), first storing and saving a key
// when none is set.
void start_rest_api_if_enabled(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api);

// The window's status record: public URL, switch and key read one lock at a time.
Result<RestApiInfo> get_rest_api_info(WorkerState& worker, RestApiState& api);

// The switch: a key when switching on without one, the switch saved, the server started or stopped; answers the
// status at once (before a new server has bound).
Result<RestApiInfo> set_api_enabled(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api,
                                    bool enabled);

}  // namespace corvane
