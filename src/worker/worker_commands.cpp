#include "worker/worker_commands.hpp"

#include "worker/worker_client.hpp"

namespace corvane {

nlohmann::ordered_json worker_status(WorkerRuntime& state) {
  const bool ok = check_worker_health(state);
  nlohmann::ordered_json answer;
  answer["ok"] = ok;
  answer["message"] = ok ? "Worker is running" : "Worker is not running";
  return answer;
}

}  // namespace corvane
