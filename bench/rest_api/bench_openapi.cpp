// Building and writing the API description document, p50 and p99 over 10,000 calls on one thread and on eight,
// against nlohmann::json::parse + dump of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rest_api/openapi_document.hpp"

namespace {

// Total calls per benchmark and thread count, shared among the threads: 10000 each for one thread,
// 1250 each for eight.
constexpr int kCalls = 10000;
constexpr const char* kBaseUrl = "http://127.0.0.1:3890";

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

// Guards samples_by_run while benchmark threads merge their samples. main reads the map without
// it, after the runs have finished.
std::mutex results_mutex;
std::map<std::string, std::vector<double>> samples_by_run;  // "<name>/<threads>" -> every thread's samples

std::string reference_bytes() { return corvane::write_openapi_document(kBaseUrl, true); }

// Runs in every benchmark thread. Each thread collects into its own vector and takes the lock once
// after the timed loop, so waiting for the mutex never enters a sample.
template <class F>
void measure(benchmark::State& state, const char* name, F call) {
  std::vector<double> samples;
  samples.reserve(kCalls);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::string text = call();
    // Keeps the optimizer from dropping the result. The sample is taken before text is destroyed,
    // so freeing the string is not timed.
    benchmark::DoNotOptimize(text.data());
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  std::lock_guard lock(results_mutex);
  auto& all = samples_by_run[std::string(name) + "/" + std::to_string(state.threads())];
  all.insert(all.end(), samples.begin(), samples.end());
}

void BM_BuildAndWrite(benchmark::State& state) {
  measure(state, "build", [] { return corvane::write_openapi_document(kBaseUrl, true); });
}

void BM_NlohmannParseDump(benchmark::State& state) {
  // Built once, even with eight threads entering together, and before the timed loop starts.
  static const std::string bytes = reference_bytes();
  measure(state, "nlohmann", [] { return nlohmann::json::parse(bytes).dump(); });
}

// Needs at least one sample. For 10000 sorted samples it reads indexes 5000 and 9900.
Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides must produce the same bytes for the comparison to be fair, so a mismatch stops the
  // bench before anything is timed.
  if (nlohmann::json::parse(reference_bytes()).dump() != reference_bytes()) {
    std::fprintf(stderr, "nlohmann's round trip does not give the same bytes\n");
    return 1;
  }
  for (int threads : {1, 8}) {
    // A fixed iteration count spares the library its trial runs, whose samples would otherwise be
    // added to the same map entry.
    benchmark::RegisterBenchmark("BM_NlohmannParseDump", BM_NlohmannParseDump)
        ->Threads(threads)
        ->Iterations(kCalls / threads)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_BuildAndWrite", BM_BuildAndWrite)
        ->Threads(threads)
        ->Iterations(kCalls / threads)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int threads : {1, 8}) {
    auto build = samples_by_run.find("build/" + std::to_string(threads));
    auto base = samples_by_run.find("nlohmann/" + std::to_string(threads));
    // A benchmark filter on the command line can leave out either side, and then there is no ratio
    // to print.
    if (build == samples_by_run.end() || base == samples_by_run.end()) continue;
    auto b = percentiles(build->second);
    auto n = percentiles(base->second);
    std::printf(
        "%d thread(s), %zu calls: build+write p50 %.1f us, p99 %.1f us; nlohmann parse+dump p50 %.1f us, p99 %.1f us; "
        "ratio p50 %.2fx, p99 %.2fx\n",
        threads, build->second.size(), b.p50_us, b.p99_us, n.p50_us, n.p99_us, b.p50_us / n.p50_us,
        b.p99_us / n.p99_us);
  }
  return 0;
}
