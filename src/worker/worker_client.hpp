#pragma once
// The HTTP client every worker call goes through, and the worker's health check.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/http_client.hpp"

namespace corvane {

struct WorkerRuntime;
struct WorkerProcess;

inline constexpr const char* kWorkerTokenHeader = "x-corvane-worker-token";
// The health check's own connect and total limit, so a worker that accepts and never answers counts as down.
inline constexpr std::chrono::milliseconds kHealthCheckTimeout{2000};

// Time limits of the other worker calls. Every worker client connects within kWorkerConnectTimeout: the worker is on
// this machine, so a connect waits only while its accept queue is full (a burst of runs, a stopped worker), and the
// kernel tries again after 1, 3, 7 and 15 s. A read the window or a task polls answers within kWorkerQueryTimeout; a
// control call (a check, a stop or a signal to a run, closing a browser) within kWorkerControlTimeout; opening a
// browser, which starts one, within kWorkerBrowserTimeout. A run's own request lasts as long as its flow and has no
// total limit.
inline constexpr std::chrono::milliseconds kWorkerConnectTimeout{30000};
inline constexpr std::chrono::milliseconds kWorkerQueryTimeout{10000};
inline constexpr std::chrono::milliseconds kWorkerControlTimeout{30000};
inline constexpr std::chrono::milliseconds kWorkerBrowserTimeout{120000};

// Client options whose every request ends after `total`.
platform::HttpClientOptions worker_call_limit(std::chrono::milliseconds total);

// True when every byte may stand in a header value: tab, 0x20-0x7E and 0x80-0xFF.
bool is_header_value(std::string_view value);

// The failure text of a worker call stopped before sending because the listener is not the launched worker's.
inline constexpr const char* kForeignListenerError = "the worker port is not held by the launched worker";

// Any thread; never fails. A client whose default header carries the worker token (left out, silently, when the
// token cannot be a header value). Unless the port is pinned, each request first checks that the connection it
// goes out on reached the launched worker's listener (worker_listener_is_ours) and otherwise fails with
// kForeignListenerError, sending nothing. `options` gives the other settings (time limits); a connect limit unset
// there is kWorkerConnectTimeout; one client per operation. `state` must outlive the client.
platform::HttpClient build_worker_client(const WorkerRuntime& state, platform::HttpClientOptions options = {});

// Any thread; takes the worker process lock briefly, then reads /proc/net (and, once per launch or when the
// listener changes, the launched tree's descriptors). Pinned port: true. Otherwise true only when the listener that
// a connection to `ip`:`port` reaches (that address, or a wildcard one covering it) is held by the launched worker
// process or a process below it, so a program that took the port after a crash is never treated as the worker
// and a listener of another user on another address of the port changes nothing.
bool worker_listener_is_ours(WorkerRuntime& state, std::string_view ip, std::uint16_t port);

// Any thread; takes the worker process lock briefly. The tracked worker process, or none.
std::shared_ptr<WorkerProcess> launched_worker(WorkerRuntime& state);

// worker_listener_is_ours for the worker host and the current worker port.
bool worker_port_is_ours(WorkerRuntime& state);

// Any thread; reads the listening sockets like worker_listener_is_ours. True when the port is not pinned and a
// listener that a connection to the worker host and port reaches is not the launched worker's (a program that took
// the port); false when nothing listens there or the listener is ours.
bool worker_port_is_foreign(WorkerRuntime& state);

// Any thread; blocks for one status request of at most `limit` (kHealthCheckTimeout at most); copies the instance
// id under its lock. Pinned port: true for any 2xx on "/worker-status". Otherwise false without a request while the
// instance id is empty, else true only for a 2xx JSON object whose "instance" string equals that id and when
// worker_port_is_ours. Never carries the token.
bool check_worker_health(WorkerRuntime& state, std::chrono::milliseconds limit = kHealthCheckTimeout);

// healthy: check_worker_health answered true. not_answering: no reply came within the limit, while the launched
// worker still runs and holds the listener (stopped, hung or busy), or, with a pinned port, while something listens
// there. down: anything else (a reply that is not healthy, such as a status outside 2xx; nothing runs; nothing
// listens yet).
enum class WorkerHealth { healthy, not_answering, down };

// Any thread; blocks like check_worker_health.
WorkerHealth probe_worker_health(WorkerRuntime& state, std::chrono::milliseconds limit = kHealthCheckTimeout);

// Any thread; takes the worker process lock briefly. True while the tracked worker process runs (a stopped one
// runs).
bool launched_worker_alive(WorkerRuntime& state);

}  // namespace corvane
