#pragma once
// The HTTP client every worker call goes through, and the worker's health check.

#include <chrono>
#include <string_view>

#include "platform/http_client.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kWorkerTokenHeader = "x-corvane-worker-token";
// The health check's own connect and total limit, so a worker that accepts and never answers counts as down.
inline constexpr std::chrono::milliseconds kHealthCheckTimeout{2000};

// True when every byte may stand in a header value: tab, 0x20-0x7E and 0x80-0xFF.
bool is_header_value(std::string_view value);

// Any thread; never fails. A client whose default header carries the worker token (left out, silently, when the
// token cannot be a header value). No time limit; one client per operation.
platform::HttpClient build_worker_client(const WorkerState& state);

// Any thread; takes the worker process lock briefly, then reads /proc. Pinned port: true. Otherwise true only when
// every TCP listener on the worker port is held by the launched worker process or a process below it, so a
// program that took the port after a crash is never treated as the worker.
bool worker_port_is_ours(WorkerState& state);

// Any thread; blocks for one status request of at most kHealthCheckTimeout; copies the instance id under its lock.
// Pinned port: true for any 2xx on "/worker-status". Otherwise false without a request while the instance id is
// empty, else true only for a 2xx JSON object whose "instance" string equals that id and when worker_port_is_ours. Never carries the token.
bool check_worker_health(WorkerState& state);

}  // namespace corvane
