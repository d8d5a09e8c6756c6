// GET /api/v1/health over keep-alive from 8 client threads: the app's server against a bare cpp-httplib server
// answering the same bytes, started in the same run. Prints throughput and p99 of each and the ratio.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/worker_state.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 300;
constexpr double kTargetRatio = 0.8;

struct Figures {
  double per_second = 0;
  double p99_ms = 0;
  int failures = 0;
};

bool wait_for(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    httplib::Client client("127.0.0.1", port);
    if (auto reply = client.Get("/api/v1/health"); reply && reply->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Figures measure(std::uint16_t port) {
  std::vector<std::vector<double>> latencies(kThreads);
  std::atomic<int> failures{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      latencies[t].reserve(kRequestsPerThread);
      for (int i = 0; i < kRequestsPerThread; ++i) {
        auto before = std::chrono::steady_clock::now();
        auto reply = client.Get("/api/v1/health");
        auto after = std::chrono::steady_clock::now();
        if (!reply || reply->status != 200) ++failures;
        latencies[t].push_back(std::chrono::duration<double, std::milli>(after - before).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  Figures figures;
  figures.per_second = static_cast<double>(all.size()) / seconds;
  figures.p99_ms = all[all.size() * 99 / 100];
  figures.failures = failures;
  return figures;
}

}  // namespace

int main() {
  using namespace corvane;
  auto folder = std::filesystem::temp_directory_path() / ("corvane-bench-health-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto worker = std::make_shared<WorkerState>();
  worker->app_data_dir = folder;
  worker->settings_path = folder / "corvane-settings.json";
  worker->default_output_dir = folder / "output";

  auto app_port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(app_port));
  start_rest_api(worker, api);

  // The bare server answers what the app's health route answers.
  std::string body = R"({"message":"Corvane REST API is healthy","ok":true})";
  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  bare.Get("/api/v1/health",
           [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });

  if (!wait_for(app_port) || !wait_for(static_cast<std::uint16_t>(bare_port))) {
    std::fprintf(stderr, "health bench: a server did not come up\n");
    return 1;
  }
  measure(app_port);  // warm both
  measure(static_cast<std::uint16_t>(bare_port));
  Figures app = measure(app_port);
  Figures baseline = measure(static_cast<std::uint16_t>(bare_port));

  double ratio = app.per_second / baseline.per_second;
  std::printf("GET /api/v1/health, %d threads x %d requests over keep-alive\n", kThreads, kRequestsPerThread);
  std::printf("  app server   %9.0f requests/s  p99 %.3f ms  failures %d\n", app.per_second, app.p99_ms, app.failures);
  std::printf("  bare httplib %9.0f requests/s  p99 %.3f ms  failures %d\n", baseline.per_second, baseline.p99_ms,
              baseline.failures);
  std::printf("  throughput %.2f x the bare server (target at least %.1f) %s\n", ratio, kTargetRatio,
              ratio >= kTargetRatio ? "ok" : "MISSED");

  bare.stop();
  bare_thread.join();
  drain_rest_server(*api, std::chrono::seconds(10));
  std::filesystem::remove_all(folder);
  return 0;
}
