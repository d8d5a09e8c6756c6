#pragma once
// The API server on a free loopback port with the stand-in worker behind it, for benchmarks of whole routes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench/rest_api/health_load.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "worker/worker_guard.hpp"

namespace corvane::bench {

class StandinApi {
 public:
  // Starts the server and the stand-in worker; answers false, having said why on stderr as `name`, when either did
  // not come up.
  bool start(const char* name) {
    ::setenv("CORVANE_SOURCE_DIR", CORVANE_SOURCE_TREE, 0);
    worker = standin_.emplace().shared();
    port = platform::system_chosen_port("127.0.0.1").value_or(0);
    api_ = make_rest_api_state("127.0.0.1", std::to_string(port));
    start_rest_api(worker, api_);
    if (!wait_for_health(port)) {
      std::fprintf(stderr, "%s: the server did not come up\n", name);
      return false;
    }
    if (auto healthy = ensure_worker_healthy(*worker); !healthy) {
      std::fprintf(stderr, "%s: the stand-in worker did not start: %s\n", name, healthy.error().c_str());
      return false;
    }
    return true;
  }

  // Drains the server and stops the worker.
  ~StandinApi() {
    if (api_) drain_rest_server(*api_, std::chrono::seconds(30));
    if (worker) stop_worker_process(*worker);
  }

  std::shared_ptr<WorkerState> worker;
  std::uint16_t port = 0;

 private:
  std::optional<flows::testing::StandinWorkerState> standin_;  // made once the source folder is set
  std::shared_ptr<RestApiState> api_;
};

}  // namespace corvane::bench
