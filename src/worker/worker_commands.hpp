#pragma once
// Bodies of the window commands worker_status and force_restart_worker (see worker_guard.hpp for the latter).

#include <nlohmann/json.hpp>

namespace corvane {

struct WorkerRuntime;

// The status of a worker that runs and holds its port but sends no reply within the check's limit (stopped, hung
// or busy). A reply outside 2xx is "Worker is not running".
inline constexpr const char* kWorkerNotAnsweringMessage = "Worker is running but not responding";

// Any thread; one health check of at most its own limit, never launches. {"ok": bool, "message": "Worker is
// running" | kWorkerNotAnsweringMessage | "Worker is not running"}, keys in this order.
nlohmann::ordered_json worker_status(WorkerRuntime& state);

}  // namespace corvane
