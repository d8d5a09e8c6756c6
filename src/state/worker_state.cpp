#include "state/worker_state.hpp"

namespace corvane {

std::string worker_base_url(const WorkerState& state) {
  return "http://" + state.worker_host + ":" + std::to_string(state.worker_port.load());
}

}  // namespace corvane
