// get_feedback_context's body on a 1 GB worker log (target: under 50 ms a call, memory flat) against
// `tail -c 65536` of the same file, measured in the same run. Prints the ratio and the peak memory growth.
// BENCH_FEEDBACK_LOG_MB changes the log's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "feedback/feedback.hpp"
#include "state/state_fixture.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// The kernel keeps ru_maxrss as a high-water mark that never falls, counted in KiB on Linux, so
// the difference of two readings shows only growth past the earlier peak, not memory in use.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The app-data folder with logs/worker.log of the given size, made of ordinary worker lines.
struct LogFixture {
  // Must stay declared before `log`: members initialise in declaration order, and `log` reads
  // app_data_dir through it.
  testing::StateFixture state;
  std::filesystem::path log = state->app_data_dir / "logs" / "worker.log";

  LogFixture() {
    const char* mb = std::getenv("BENCH_FEEDBACK_LOG_MB");
    // The shift turns MiB into bytes, so the default 1024 becomes 1,073,741,824. Text that is not
    // a number parses as 0 and leaves the log empty.
    const std::uint64_t target = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    std::filesystem::create_directories(log.parent_path());
    std::string block;
    for (int i = 0; block.size() < (1u << 20); ++i) {
      block += "[1734262000] [zodedaz] worker run " + std::to_string(i) +
               " step ok: navigated to https://example.com/page and clicked the button\n";
    }
    std::ofstream out(log, std::ios::binary);
    // Only whole blocks of a little over 1 MiB are written, so the file can pass the target by up
    // to one block.
    for (std::uint64_t written = 0; written < target; written += block.size()) out << block;
    state->worker_token = "bench-token-0123456789";
  }
  ~LogFixture() = default;
};

LogFixture& fixture() {
  static auto* made = new LogFixture;
  return *made;
}

double context_ms = 0;
double tail_ms = 0;
long rss_growth_kib = 0;

void BM_FeedbackContext(benchmark::State& run) {
  auto& f = fixture();
  (void)collect_feedback_context(*f.state);
  // Read after the untimed call above, so memory that call already needed is not counted; only
  // what the timed calls add to the peak is.
  long before = peak_rss_kib();
  std::size_t bytes = 0;
  for (auto _ : run) {
    auto context = collect_feedback_context(*f.state);
    bytes = context.worker_log_tail.size();
    benchmark::DoNotOptimize(context);
  }
  rss_growth_kib = peak_rss_kib() - before;
  run.counters["tail_bytes"] = static_cast<double>(bytes);
  run.counters["peak_rss_growth_kib"] = static_cast<double>(rss_growth_kib);
}
BENCHMARK(BM_FeedbackContext)->Unit(benchmark::kMillisecond);

void BM_TailC65536(benchmark::State& run) {
  auto& f = fixture();
  // The time includes starting a shell and the tail process, not just the read. The quotes keep a
  // path with spaces in one piece.
  const std::string command = "tail -c 65536 '" + f.log.string() + "' > /dev/null";
  for (auto _ : run) {
    if (std::system(command.c_str()) != 0) run.SkipWithError("tail failed");
  }
}
BENCHMARK(BM_TailC65536)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // The adjusted time is per iteration in the benchmark's own unit. Both are registered in
      // milliseconds, so the two values can be divided directly.
      if (r.run_name.function_name == "BM_FeedbackContext") context_ms = r.GetAdjustedRealTime();
      if (r.run_name.function_name == "BM_TailC65536") tail_ms = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Stays 0 when a filter leaves the tail benchmark out, and the ratio would then divide by zero.
  if (corvane::tail_ms > 0) {
    std::printf(
        "feedback context / tail -c 65536: %.2f (context %.3f ms, target under 50 ms; peak memory growth "
        "%ld KiB)\n",
        corvane::context_ms / corvane::tail_ms, corvane::context_ms, corvane::rss_growth_kib);
  }
  std::error_code ignored;
  std::filesystem::remove(corvane::fixture().log, ignored);
  benchmark::Shutdown();
  return 0;
}
