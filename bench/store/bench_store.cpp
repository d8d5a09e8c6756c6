// store_installed over 200 installed flows of 1 MB against `sha256sum` hashing the same files, and manifest
// upserts from 8 threads (every entry must survive). Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.hpp"
#include "store/install_manifest.hpp"
#include "support/benchmark_run.hpp"

namespace corvane {
namespace {

constexpr int kInstalledFlows = 200;
constexpr std::size_t kFlowBytes = 1 << 20;
constexpr int kUpsertThreads = 8;
constexpr int kUpsertsPerThread = 25;

// A flows folder with kInstalledFlows files of kFlowBytes and their manifest.
class InstalledFolder {
 public:
  // The process id in the folder name keeps two runs at the same time apart. Each flow is written
  // to disk and then entered in the manifest with the hash of the same bytes. The upsert's result
  // is dropped here; a missing entry shows up in the size check of BM_StoreInstalled.
  InstalledFolder() {
    root_ = std::filesystem::temp_directory_path() / ("bench-store-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "flows");
    std::string bytes(kFlowBytes, ' ');
    for (int i = 0; i < kInstalledFlows; ++i) {
      const std::string slug = "flow-" + std::to_string(i);
      // Rewrites every 97th byte so that the content varies with i: flow-0 starts with 'a' and has
      // 't' at offset 97 (97 % 26 = 19), while flow-1 starts with 'b'. The pattern repeats after
      // 26 flows.
      for (std::size_t at = 0; at < bytes.size(); at += 97) bytes[at] = static_cast<char>('a' + (i + at) % 26);
      std::ofstream(flows() / (slug + ".json"), std::ios::binary) << bytes;
      (void)upsert_install_manifest(manifest(), slug, {slug, "1.0.0", 1, platform::sha256_hex(bytes)});
    }
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~InstalledFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path flows() const { return root_ / "flows"; }
  std::filesystem::path manifest() const { return root_ / "store-installed.json"; }
  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// One folder serves all the benchmarks; as a function static it is destroyed, and so deleted from
// disk, after main returns.
InstalledFolder& folder() {
  static InstalledFolder shared;
  return shared;
}

void BM_StoreInstalled(benchmark::State& state) {
  for (auto _ : state) {
    auto listed = list_installed_store_flows(folder().flows(), folder().manifest());
    if (listed.size() != kInstalledFlows) state.SkipWithError("an installed flow is missing");
    benchmark::DoNotOptimize(listed);
  }
}

void BM_Sha256sumSameFiles(benchmark::State& state) {
  // The shell that std::system starts expands the glob, so the measured time includes starting
  // that shell and sha256sum as well as the hashing.
  const std::string command = "sha256sum " + folder().flows().string() + "/*.json > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
}

void BM_ManifestUpserts8Threads(benchmark::State& state) {
  const auto manifest = folder().root() / "upserts.json";
  for (auto _ : state) {
    // Each iteration starts without a manifest; entries left from the one before would hide a lost
    // upsert from the count below.
    std::filesystem::remove(manifest);
    std::vector<std::thread> threads;
    for (int t = 0; t < kUpsertThreads; ++t) {
      // t is captured by value because the loop changes it; manifest can go by reference because
      // the threads are joined before it goes out of scope.
      threads.emplace_back([&manifest, t] {
        for (int i = 0; i < kUpsertsPerThread; ++i) {
          // Slugs such as "t3-7" are unique across threads, so no upsert replaces another and 8 x
          // 25 = 200 entries are expected.
          const std::string slug = "t" + std::to_string(t) + "-" + std::to_string(i);
          (void)upsert_install_manifest(manifest, slug, {slug, "1.0.0", 1, "h"});
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (read_install_manifest(manifest).size() != kUpsertThreads * kUpsertsPerThread) {
      state.SkipWithError("an upsert was lost");
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpsertThreads * kUpsertsPerThread);
}

// Wall time is used because CPU time of this process would leave out the sha256sum child.
// Iterations and UseRealTime also add "/iterations:5/real_time" to the reported name, which
// print_ratio looks up.
BENCHMARK(BM_StoreInstalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ManifestUpserts8Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each benchmark's real time per iteration, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!bench::run_ended_early(run)) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    // These keys must follow the registrations: changing the iteration count or dropping
    // UseRealTime there makes the lookup fail and the ratio line disappear.
    auto a = times_.find("BM_StoreInstalled/iterations:5/real_time");
    auto b = times_.find("BM_Sha256sumSameFiles/iterations:5/real_time");
    if (a == times_.end() || b == times_.end()) return;
    std::printf("store_installed, 200 flows of 1 MB (target well under 1 s): %.2f ms, %.2f x sha256sum (%.2f ms)\n",
                a->second, a->second / b->second, b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
