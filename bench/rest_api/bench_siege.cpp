// GET /api/v1/health p50/p99 on an idle server, then in the same run while it is besieged at once by 200 long
// requests (handlers held for their whole duration), 600 slow readers from 127.0.0.1 pipelining the description
// document and reading 2 KB a second, and 20 history requests to a worker that never answers them.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/rest_api/health_load.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/http_client.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Also the number of handlers that must be running at once for the verdict to be "ok".
constexpr int kLongRuns = 200;
constexpr int kSlowReaders = 600;
constexpr int kHungRequests = 20;
constexpr int kReadBytesPerSecond = 2048;
constexpr int kProbeThreads = 4;
constexpr int kProbesPerThread = 500;
constexpr double kTargetP99Ms = 100;

// Health probes one at a time on fresh connections, as a tool that checks the API does: p50 and p99 in ms.
struct Probes {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  int failures = 0;
};

// Each thread writes only to its own vector in took, so the samples need no lock; they are merged
// after the joins. The failure count is shared and therefore atomic.
Probes probe_health(std::uint16_t port, int threads, int per_thread) {
  std::vector<std::vector<double>> took(static_cast<std::size_t>(threads));
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const auto start = Clock::now();
        // Built anew for each probe, so the time includes connecting and a server slow to accept
        // shows in the figures.
        httplib::Client client("127.0.0.1", port);
        // Limits how long a silent server can hold a probe. A failed probe still adds its time to
        // the samples besides counting as a failure.
        client.set_read_timeout(5, 0);
        auto reply = client.Get("/api/v1/health");
        if (!reply || reply->status != 200) ++failures;
        took[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::vector<double> all;
  for (auto& part : took) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  Probes probes;
  probes.failures = failures;
  // Without samples the indexing and back() below would be invalid, so zeros are returned. For 4 x
  // 500 = 2000 samples, p50 is index 1000 and p99 index 1980.
  if (all.empty()) return probes;
  probes.p50 = all[all.size() / 2];
  probes.p99 = all[all.size() * 99 / 100];
  probes.max = all.back();
  return probes;
}

// A request held by its handler until the siege ends.
struct LongRuns {
  // Guards running and end. The one condition variable serves both directions: handlers announce
  // their arrival to main, and main announces the end to the handlers.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool end = false;

  // The handler captures this, so the object has to outlive the server that uses the row. main
  // declares it before the server thread and joins that thread before returning.
  corvane::RouteRow row() {
    return {"POST", "/bench/long-run", corvane::RouteGroup::run_upload, corvane::BodyKind::raw,
            [this](const corvane::RestContext&, const corvane::HttpRequest&) {
              std::unique_lock<std::mutex> held(mutex);
              // Counts handlers that have entered and is not lowered when they leave.
              ++running;
              changed.notify_all();
              // Waiting releases the mutex, which lets the other handlers enter and be counted. A
              // handler arriving after end is set returns at once.
              changed.wait(held, [this] { return end; });
              return corvane::text_response(200, corvane::kJsonType, "{}");
            }};
  }
};

// Sends one or more complete requests and leaves the socket open without reading. The caller owns
// the descriptor, and -1 stands for a failed connect or an incomplete send.
int send_request(std::uint16_t port, const std::string& request, int receive_buffer = 0) {
  const int fd = corvane::bench::connect_loopback(port, receive_buffer);
  if (fd < 0) return -1;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool set_faults(corvane::WorkerState& worker, const nlohmann::json& faults) {
  auto client = corvane::build_worker_client(worker);
  auto reply = client.post_json(corvane::worker_base_url(worker) + "/__standin/faults", faults.dump());
  return reply && reply->status == 200;
}

void print_line(const char* name, const Probes& probes) {
  std::printf("  %-44s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  failures %d\n", name, probes.p50, probes.p99,
              probes.max, probes.failures);
}

}  // namespace

// Measures the idle server first, then builds up the siege, waits for the long runs and probes
// again with the same settings. The teardown releases what the siege holds before it drains the
// server.
int main() {
  using namespace corvane;
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_SOURCE_TREE, 0);
  flows::testing::StandinWorkerState standin;
  auto worker = standin.shared();
  if (auto healthy = ensure_worker_healthy(*worker); !healthy) {
    std::fprintf(stderr, "siege bench: the stand-in worker did not start: %s\n", healthy.error().c_str());
    return 1;
  }
  // The history route reaches a worker that reads the request and never answers.
  if (!set_faults(*worker, {{"hang_route", "GET /runner/executions"}})) {
    std::fprintf(stderr, "siege bench: the stand-in refused the hang switch\n");
    return 1;
  }

  const auto port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(port));
  LongRuns long_runs;
  auto rows = rest_route_table();
  rows.push_back(long_runs.row());
  // serve_rest_api gets its own thread so that main can go on to load the server. The lambda
  // refers to main's locals, which therefore have to live until the join.
  std::thread server([&] { serve_rest_api(worker, api, rows); });
  if (!bench::wait_for_health(port)) {
    std::fprintf(stderr, "siege bench: the server did not come up\n");
    return 1;
  }
  // 4 x 100 probes whose figures are dropped.
  probe_health(port, kProbeThreads, 100);  // warms
  const Probes idle = probe_health(port, kProbeThreads, kProbesPerThread);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> held;
  for (int i = 0; i < kLongRuns; ++i) {
    held.push_back(send_request(port, "POST /bench/long-run HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"));
  }
  for (int i = 0; i < kHungRequests; ++i) {
    held.push_back(send_request(port, "GET /api/v1/executions HTTP/1.1\r\n" + host + "\r\n"));
  }
  // Twenty requests go out in one send, so a single connection leaves the server with twenty
  // documents to write to a reader that takes them slowly.
  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += "GET /api/openapi.json HTTP/1.1\r\n" + host + "\r\n";
  std::vector<int> readers;
  for (int i = 0; i < kSlowReaders; ++i) readers.push_back(send_request(port, pipelined, 4096));
  // The readers take 2 KB a second each, a tenth of it every 100 ms.
  std::atomic<bool> stop{false};
  std::thread reading([&] {
    // 2048 / 10 = 204 bytes per pass, or about 2040 a second for each reader. All readers share
    // the buffer because its content is thrown away.
    std::vector<char> sink(kReadBytesPerSecond / 10);
    while (!stop.load()) {
      const auto round = Clock::now();
      for (int fd : readers) {
        // MSG_DONTWAIT keeps a socket with nothing to read from stalling the pass over the other
        // readers.
        if (fd >= 0) (void)::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
      }
      // Sleeps until 100 ms after the pass began, so the time spent in the pass does not slow the
      // reading rate.
      std::this_thread::sleep_until(round + std::chrono::milliseconds(100));
    }
  });
  {
    std::unique_lock<std::mutex> lock(long_runs.mutex);
    // Gives the long runs up to 60 s to be inside their handlers. On timeout the bench goes on,
    // and the smaller count makes the verdict MISSED.
    long_runs.changed.wait_for(lock, std::chrono::seconds(60), [&] { return long_runs.running >= kLongRuns; });
  }
  const int running = long_runs.running;
  const Probes besieged = probe_health(port, kProbeThreads, kProbesPerThread);

  std::printf("GET /api/v1/health, %d threads x %d probes on fresh connections from 127.0.0.1\n", kProbeThreads,
              kProbesPerThread);
  print_line("idle server", idle);
  char name[128];
  std::snprintf(name, sizeof name, "%d long runs, %d slow readers, %d hung", running, kSlowReaders, kHungRequests);
  print_line(name, besieged);
  // All three must hold. With fewer than 200 long runs a good p99 would prove nothing about the
  // full siege.
  const bool ok = besieged.failures == 0 && besieged.p99 < kTargetP99Ms && running == kLongRuns;
  std::printf("  besieged p99 %.3f ms against idle %.3f ms (%.1f x; target under %.0f ms, no failures) %s\n",
              besieged.p99, idle.p99, idle.p99 > 0 ? besieged.p99 / idle.p99 : 0, kTargetP99Ms, ok ? "ok" : "MISSED");

  // The reading thread has to be gone before its sockets are closed, or it could call recv on a
  // descriptor number that is closed or already reused.
  stop.store(true);
  reading.join();
  {
    std::lock_guard<std::mutex> lock(long_runs.mutex);
    // Set under the mutex so that a handler between testing end and going to sleep cannot miss the
    // notification.
    long_runs.end = true;
  }
  long_runs.changed.notify_all();
  for (int fd : readers) {
    if (fd >= 0) ::close(fd);
  }
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  // The hung history requests end when the worker goes.
  stop_worker_process(*worker);
  drain_rest_server(*api, std::chrono::seconds(30));
  // Comes last, once the long runs are released, the worker is stopped and the server has been
  // drained.
  server.join();
  // The verdict is only printed: a MISSED target still exits with 0, while failures during setup
  // return 1.
  return 0;
}
