#pragma once
// What a reporter reads from one of Google Benchmark's runs, the same with every library version we build with.

#include <benchmark/benchmark.h>

namespace corvane::bench {

// Whether `run` ended early, skipped or with an error: it has no time worth keeping. Newer libraries say so in
// `skipped` (zero when the run went through), older ones in `error_occurred`.
template <class Run = benchmark::BenchmarkReporter::Run>
bool run_ended_early(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return run.skipped != decltype(run.skipped){};
  } else {
    return run.error_occurred;
  }
}

}  // namespace corvane::bench
