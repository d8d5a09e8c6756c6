/*
 * Turns one health probe into the window's answer: ok is true only for a healthy worker, while the
 * message also separates a silent worker from one that is down.
 */
#include "worker/worker_commands.hpp"

#include "worker/worker_client.hpp"

namespace corvane {

nlohmann::ordered_json worker_status(WorkerRuntime& state) {
  const auto health = probe_worker_health(state);
  nlohmann::ordered_json answer;
  answer["ok"] = health == WorkerHealth::healthy;
  answer["message"] = health == WorkerHealth::healthy         ? "Worker is running"
                      : health == WorkerHealth::not_answering ? kWorkerNotAnsweringMessage
                                                              : "Worker is not running";
  return answer;
}

}  // namespace corvane
