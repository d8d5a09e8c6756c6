// The guard on a healthy worker against a bare libcurl GET of the same route, p50 and p99 over 1,000 calls each,
// the two taken in turn, with 2,000 other processes alive; prints whether the guard stays within 1.2 x.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "state/worker_state.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

namespace {

constexpr int kCalls = 1000;
constexpr int kOtherProcesses = 2000;
constexpr double kTargetRatio = 1.2;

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

// Processes that only wait, so /proc holds as many entries as on a busy desktop; ended at scope end.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::pause();
        ::_exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

corvane::testing::WorkerFixture* fixture = nullptr;
Percentiles guard_result, bare_result;

double micros_of(const auto& call) {
  const auto started = std::chrono::steady_clock::now();
  if (!call()) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

// One iteration is one bare GET and one guard call, in turn, so both see the same machine.
void BM_GuardAgainstBareGet(benchmark::State& state) {
  const auto url = corvane::worker_base_url(fixture->state()) + "/worker-status";
  std::vector<double> guard, bare;
  guard.reserve(kCalls);
  bare.reserve(kCalls);
  for (auto _ : state) {
    const double b = micros_of([&] { return bare_get(url); });
    const double g = micros_of([] { return corvane::ensure_worker_healthy(fixture->state()).has_value(); });
    if (b < 0 || g < 0) state.SkipWithError("call failed");
    bare.push_back(b);
    guard.push_back(g);
  }
  guard_result = percentiles(guard);
  bare_result = percentiles(bare);
  state.counters["guard_p50_us"] = guard_result.p50_us;
  state.counters["guard_p99_us"] = guard_result.p99_us;
  state.counters["bare_p50_us"] = bare_result.p50_us;
  state.counters["bare_p99_us"] = bare_result.p99_us;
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
  IdleProcesses others(kOtherProcesses);
  benchmark::RegisterBenchmark("BM_GuardAgainstBareGet", BM_GuardAgainstBareGet)
      ->Iterations(kCalls)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (bare_result.p50_us > 0 && bare_result.p99_us > 0) {
    const double p50 = guard_result.p50_us / bare_result.p50_us;
    const double p99 = guard_result.p99_us / bare_result.p99_us;
    std::printf("other processes alive: %zu\n", others.size());
    std::printf("ensure_worker_healthy / bare GET: p50 %.2fx (%.0f us vs %.0f us), p99 %.2fx (%.0f us vs %.0f us)\n",
                p50, guard_result.p50_us, bare_result.p50_us, p99, guard_result.p99_us, bare_result.p99_us);
    std::printf("target <= %.1fx at p50 and p99: %s\n", kTargetRatio,
                p50 <= kTargetRatio && p99 <= kTargetRatio ? "held" : "NOT held");
  }
  return 0;
}
