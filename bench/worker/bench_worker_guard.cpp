// The guard on a healthy worker against a bare libcurl GET of the same route, p50 and p99 over 1,000 calls each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "state/worker_state.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

namespace {

constexpr int kCalls = 1000;

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A fresh handle per call, as the guard makes a fresh client per check.
bool bare_get(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok;
}

corvane::testing::WorkerFixture* fixture = nullptr;
Percentiles guard_result, bare_result;

template <class F>
Percentiles measure(benchmark::State& state, F call) {
  std::vector<double> samples;
  samples.reserve(kCalls);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (!call()) state.SkipWithError("call failed");
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  auto result = percentiles(samples);
  state.counters["p50_us"] = result.p50_us;
  state.counters["p99_us"] = result.p99_us;
  return result;
}

void BM_EnsureWorkerHealthy(benchmark::State& state) {
  guard_result = measure(state, [] { return corvane::ensure_worker_healthy(fixture->state()).has_value(); });
}

void BM_BareCurlGet(benchmark::State& state) {
  const auto url = corvane::worker_base_url(fixture->state()) + "/worker-status";
  bare_result = measure(state, [&] { return bare_get(url); });
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  corvane::testing::WorkerFixture worker;
  fixture = &worker;
  if (auto up = corvane::ensure_worker_healthy(worker.state()); !up) {
    std::fprintf(stderr, "worker did not start: %s\n", up.error().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("BM_BareCurlGet", BM_BareCurlGet)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_EnsureWorkerHealthy", BM_EnsureWorkerHealthy)
      ->Iterations(kCalls)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (bare_result.p50_us > 0) {
    std::printf("ensure_worker_healthy / bare GET: p50 %.2fx (%.0f us vs %.0f us), p99 %.2fx (%.0f us vs %.0f us)\n",
                guard_result.p50_us / bare_result.p50_us, guard_result.p50_us, bare_result.p50_us,
                guard_result.p99_us / bare_result.p99_us, guard_result.p99_us, bare_result.p99_us);
  }
  return 0;
}
