// A burst of 1,000 HTTP API flow jobs started at once on the stand-in worker, each through the guard and the
// worker's run stream as the job task runs them; prints how many completed, how long the burst took and how often
// the worker was launched.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rest_api/flow_jobs.hpp"
#include "rest_api/rest_api_state.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

namespace {

using namespace corvane;
constexpr int kJobs = 1000;

nlohmann::json demo_flow() {
  std::ifstream in(testing::source_dir() / "standins" / "worker" / "flows" / "test-browser-search.json");
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace

int main() {
  testing::WorkerFixture worker;
  auto& state = worker.state();
  // The fixture owns the state; the job task takes shared pointers that must not delete it.
  std::shared_ptr<WorkerState> shared(&state, [](WorkerState*) {});
  auto api = make_rest_api_state(std::string("127.0.0.1"), std::string("0"));
  if (auto up = ensure_worker_healthy(state); !up) {
    std::fprintf(stderr, "worker did not start: %s\n", up.error().c_str());
    return 1;
  }
  const auto flow = demo_flow();
  if (!flow.is_object()) {
    std::fprintf(stderr, "demo flow not readable\n");
    return 1;
  }

  std::vector<std::string> ids;
  for (int i = 0; i < kJobs; ++i) {
    auto job = create_flow_job(*api, "test-browser-search", nlohmann::json{{"query", "burst"}}, std::nullopt);
    if (!job) {
      std::fprintf(stderr, "job not created: %s\n", job.error().c_str());
      return 1;
    }
    ids.push_back(job->id);
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> tasks;
  tasks.reserve(ids.size());
  for (const auto& id : ids) {
    tasks.emplace_back([&, id] {
      run_flow_job(shared, api, id, flow, nlohmann::json{{"query", "burst"}}, std::nullopt);
    });
  }
  for (auto& task : tasks) task.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, int> by_status;
  std::map<std::string, int> errors;
  if (auto jobs = list_flow_jobs(*api)) {
    for (const auto& job : *jobs) {
      ++by_status[job.status];
      if (job.error) ++errors[*job.error];
    }
  }
  const std::string log = worker.log();
  const int launches = testing::count_lines_with(log, "spawned worker pid=");
  const int busy_waits = testing::count_lines_with(log, "worker busy:");
  const int completed = by_status["completed"];
  std::printf("flow jobs started at once: %d\n", kJobs);
  for (const auto& [status, count] : by_status) std::printf("  %s: %d\n", status.c_str(), count);
  for (const auto& [text, count] : errors) std::printf("  error x%d: %s\n", count, text.c_str());
  std::printf("completed %d of %d in %.2f s; worker launches: %d (1 before the burst); waits for a busy worker: %d\n",
              completed, kJobs, seconds, launches, busy_waits);
  std::printf("target (all complete, no relaunch): %s\n", completed == kJobs && launches == 1 ? "held" : "NOT held");
  return 0;
}
