#pragma once
// Keep-alive load on GET /api/v1/health from a few client threads, with throughput and latency percentiles.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.hpp"

namespace corvane::bench {

// Throughput and latencies of the keep-alive requests; each client's first request, which opens its connection,
// is counted apart.
struct HealthFigures {
  double per_second = 0;
  double p99_ms = 0;
  double max_ms = 0;
  double first_max_ms = 0;
  std::size_t requests = 0;
  int failures = 0;
};

// True once `port` answers the health route, within about 5 s.
inline bool wait_for_health(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    httplib::Client client("127.0.0.1", port);
    if (auto reply = client.Get("/api/v1/health"); reply && reply->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Blocks. `threads` clients, one keep-alive connection each, open their connection with a first request, then all
// send `per_thread` requests in turn, or until `stop` is set when one is given.
inline HealthFigures health_load(std::uint16_t port, int threads, int per_thread,
                                 const std::atomic<bool>* stop = nullptr) {
  auto since = [](std::chrono::steady_clock::time_point before) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  };
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  std::vector<double> first(static_cast<std::size_t>(threads));
  std::atomic<int> failures{0};
  std::atomic<int> connected{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      auto before = std::chrono::steady_clock::now();
      if (auto reply = client.Get("/api/v1/health"); !reply || reply->status != 200) ++failures;
      first[static_cast<std::size_t>(t)] = since(before);
      connected.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      auto& mine = latencies[static_cast<std::size_t>(t)];
      for (int i = 0; i < per_thread && !(stop && stop->load()); ++i) {
        before = std::chrono::steady_clock::now();
        auto reply = client.Get("/api/v1/health");
        mine.push_back(since(before));
        if (!reply || reply->status != 200) ++failures;
      }
    });
  }
  while (connected.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (auto& worker : workers) worker.join();
  const double seconds = since(start) / 1000.0;
  std::vector<double> all;
  for (auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  HealthFigures figures;
  figures.failures = failures;
  figures.requests = all.size();
  figures.first_max_ms = *std::max_element(first.begin(), first.end());
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  figures.per_second = static_cast<double>(all.size()) / seconds;
  figures.p99_ms = all[all.size() * 99 / 100];
  figures.max_ms = all.back();
  return figures;
}

using corvane::testing::connect_loopback;

}  // namespace corvane::bench
