#pragma once
// Bodies of the window commands worker_status and force_restart_worker (see worker_guard.hpp for the latter).

#include <nlohmann/json.hpp>

namespace corvane {

struct WorkerRuntime;

// Any thread; one health check, never launches. {"ok": bool, "message": "Worker is running" | "Worker is not
// running"}, keys in this order.
nlohmann::ordered_json worker_status(WorkerRuntime& state);

}  // namespace corvane
