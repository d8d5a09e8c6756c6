// Memory of the app's process (the HTTP API and its runs live here; the stand-in worker is another process), each
// figure beside the idle one measured in the same run:
// - 150 flow jobs whose outputs are just under 8 MiB, one after another: peak and kept RSS, then the list route;
// - 64 near-cap synchronous runs at once, in rounds: peak and kept RSS, and how many ended past the runs' budget.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/rest_api/health_load.hpp"
#include "bench/rest_api/standin_api.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/http_client.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/flow_jobs.hpp"
#include "rest_api/flow_run_core.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "worker/worker_guard.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 150;
constexpr int kRuns = 64;
constexpr int kRunRounds = 3;
constexpr std::size_t kNearCap = (8u << 20) - 1024;

// "VmRSS" or "VmHWM" of this process in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

// Starts a new peak (VmHWM) from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double mib(long kib) { return static_cast<double>(kib) / 1024; }

void write_big_flow(WorkerState& worker, const std::string& id) {
  nlohmann::json flow = {{"id", id}, {"nodes", nlohmann::json::array()}, {"standin", {{"output_bytes", kNearCap}}}};
  std::ofstream(worker.user_flows_dir / (id + ".json")) << flow.dump();
}

platform::HttpRequest api_request(std::uint16_t port, const std::string& method, const std::string& path) {
  platform::HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  if (method == "POST") {
    request.body = "{}";
    request.content_type = platform::kJsonContentType;
  }
  return request;
}

// What a client took of an answer without keeping it: its status, its size and whether it held `needle`. The
// figures are this process's, so the clients keep nothing of the large answers.
struct Skimmed {
  long status = 0;
  std::size_t bytes = 0;
  bool found = false;
};

Skimmed skim(platform::HttpClient& client, const platform::HttpRequest& request, const std::string& needle) {
  Skimmed out;
  std::string carry;  // the end of the last piece, for a needle cut between pieces
  auto status = client.stream(request, [&](long, std::string_view piece) {
    out.bytes += piece.size();
    carry.append(piece.substr(0, std::min(piece.size(), needle.size())));
    if (carry.find(needle) != std::string::npos || piece.find(needle) != std::string_view::npos) out.found = true;
    carry.assign(piece.substr(piece.size() - std::min(piece.size(), needle.size())));
    return true;
  });
  out.status = status ? *status : 0;
  return out;
}

// Waits for the job's end; its status, or "" when the route failed.
std::string wait_job(platform::HttpClient& client, std::uint16_t port, const std::string& id) {
  for (;;) {
    const auto request = api_request(port, "GET", "/api/v1/flow-jobs/" + id);
    auto completed = skim(client, request, R"("status":"completed")");
    if (completed.status != 200) return "";
    if (completed.found) return "completed";
    if (skim(client, request, R"("status":"error")").found) return "error";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int jobs_memory(WorkerState& worker, std::uint16_t port, long idle_kib) {
  write_big_flow(worker, "bench-job");
  platform::HttpClient client;
  reset_peak_rss();
  const auto start = Clock::now();
  int completed = 0;
  for (int i = 1; i <= kJobs; ++i) {
    auto queued = client.send(api_request(port, "POST", "/api/v1/flows/bench-job/queue"));
    if (!queued || queued->status != 202) break;
    const std::string id = nlohmann::json::parse(queued->body, nullptr, false).value("id", "");
    completed += wait_job(client, port, id) == "completed";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  const long kept = status_kib("VmRSS");
  reset_peak_rss();
  const auto listed_at = Clock::now();
  auto list = skim(client, api_request(port, "GET", "/api/v1/flow-jobs"), "fj_1");
  const double list_seconds = std::chrono::duration<double>(Clock::now() - listed_at).count();
  const long list_peak = status_kib("VmHWM");
  const std::size_t list_bytes = list.status == 200 ? list.bytes : 0;
  std::printf("%d flow jobs of %.2f MiB outputs, one after another (%.1f s; %d completed; budget %zu MiB)\n", kJobs,
              static_cast<double>(kNearCap) / (1 << 20), seconds, completed, kFinishedJobOutputBudget >> 20);
  std::printf("  idle            RSS %8.1f MiB\n", mib(idle_kib));
  std::printf("  during the jobs peak %7.1f MiB (%+.1f over idle)\n", mib(peak), mib(peak - idle_kib));
  std::printf("  after the jobs  RSS %8.1f MiB (%+.1f over idle)\n", mib(kept), mib(kept - idle_kib));
  std::printf("  GET /api/v1/flow-jobs: %.1f MiB in %.3f s, peak %.1f MiB (%+.1f over idle)\n",
              static_cast<double>(list_bytes) / (1 << 20), list_seconds, mib(list_peak), mib(list_peak - idle_kib));
  return completed == kJobs ? 0 : 1;
}

int runs_memory(WorkerState& worker, std::uint16_t port, long idle_kib) {
  write_big_flow(worker, "bench-run");
  std::printf("%d synchronous runs at once of %.2f MiB outputs, %d rounds (the runs' budget %zu MiB)\n", kRuns,
              static_cast<double>(kNearCap) / (1 << 20), kRunRounds, kRunOutputBudget >> 20);
  std::printf("  idle            RSS %8.1f MiB\n", mib(idle_kib));
  int failures = 0;
  for (int round = 1; round <= kRunRounds; ++round) {
    reset_peak_rss();
    std::atomic<int> whole{0};
    std::atomic<int> over_budget{0};
    std::atomic<int> other{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kRuns; ++i) {
      clients.emplace_back([&] {
        platform::HttpClient client;
        auto reply = skim(client, api_request(port, "POST", "/api/v1/flows/bench-run/run"), kRunOutputBudgetExceeded);
        if (reply.status == 200 && reply.bytes > kNearCap) {
          whole.fetch_add(1);
        } else if (reply.status == 200 && reply.found) {
          over_budget.fetch_add(1);
        } else {
          other.fetch_add(1);
        }
      });
    }
    for (auto& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long kept = status_kib("VmRSS");
    std::printf(
        "  round %d: peak %7.1f MiB (%+.1f over idle), 1 s after %7.1f MiB (%+.1f); %d whole, %d past the budget, "
        "%d other; %.1f s\n",
        round, mib(peak), mib(peak - idle_kib), mib(kept), mib(kept - idle_kib), whole.load(), over_budget.load(),
        other.load(), seconds);
    failures += other.load();
  }
  std::printf("  most held by runs at once: %.1f MiB of %zu MiB\n",
              static_cast<double>(run_output_budget().peak()) / (1 << 20), kRunOutputBudget >> 20);
  return failures == 0 ? 0 : 1;
}

}  // namespace

// With no argument both parts run; "jobs" or "runs" runs that one.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  bench::StandinApi served;
  if (!served.start("memory bench")) return 1;
  const auto& worker = served.worker;
  const std::uint16_t port = served.port;
  // One small run first, so the idle figure holds what any run brings (threads, connections, buffers).
  {
    nlohmann::json flow = {{"id", "bench-small"}, {"nodes", nlohmann::json::array()}};
    std::ofstream(worker->user_flows_dir / "bench-small.json") << flow.dump();
    platform::HttpClient client;
    (void)client.send(api_request(port, "POST", "/api/v1/flows/bench-small/run"));
  }
  const long idle_kib = status_kib("VmRSS");
  int status = 0;
  if (only.empty() || only == "jobs") status |= jobs_memory(*worker, port, idle_kib);
  if (only.empty() || only == "runs") status |= runs_memory(*worker, port, idle_kib);
  return status;
}
