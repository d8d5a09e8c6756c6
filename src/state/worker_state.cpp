#include "state/worker_state.hpp"

namespace corvane {

std::string worker_base_url(const WorkerRuntime& worker) {
  return "http://" + worker.worker_host + ":" + std::to_string(worker.worker_port.load());
}

}  // namespace corvane
