// `list_library_items` over an output folder of 10,000 files (100 day folders of images, videos and documents),
// with its JSON answer, against the C library's nftw walking the same folder in process with one stat per entry, as
// the listing takes. Prints the ratio and the 200 ms target.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "media_library/library_listing.hpp"
#include "support/benchmark_run.hpp"

namespace corvane {
namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr double kTargetMs = 200.0;

class OutputFolder {
 public:
  OutputFolder() {
    root_ = std::filesystem::temp_directory_path() / ("bench-library-" + std::to_string(::getpid()));
    static const char* kExtensions[] = {".png", ".jpg", ".mp4", ".webm", ".txt"};
    for (int d = 0; d < kFolders; ++d) {
      auto day = root_ / ("2026-" + std::to_string(1 + d / 28) + "-" + std::to_string(1 + d % 28));
      std::filesystem::create_directories(day);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream(day / ("result-" + std::to_string(f) + kExtensions[f % 5])) << "x";
      }
    }
  }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

OutputFolder& folder() {
  static OutputFolder f;
  return f;
}

double g_listing_ms = 0;
double g_walk_ms = 0;

void BM_ListLibraryItems(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto items = list_library_items_in(folder().root());
    if (!items || items->size() != static_cast<std::size_t>(kFolders) * kFilesPerFolder) {
      state.SkipWithError("wrong listing");
      return;
    }
    std::string json = library_items_json(*items);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListLibraryItems)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Regular files nftw has seen; its callback takes no context of its own.
std::size_t g_walked_files = 0;

int count_regular(const char*, const struct stat* info, int kind, FTW*) {
  if (kind == FTW_F && S_ISREG(info->st_mode)) ++g_walked_files;
  return 0;
}

// The floor: every entry below the folder with its one stat (links followed, as the listing does), nothing else.
void BM_NftwWalk(benchmark::State& state) {
  const std::string root = folder().root().string();
  for (auto _ : state) {
    g_walked_files = 0;
    if (::nftw(root.c_str(), count_regular, 16, 0) != 0 ||
        g_walked_files != static_cast<std::size_t>(kFolders) * kFilesPerFolder) {
      state.SkipWithError("the walk saw another count");
      return;
    }
  }
}
BENCHMARK(BM_NftwWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's mean time per iteration for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (bench::run_ended_early(run)) continue;
      double ms = run.GetAdjustedRealTime();
      if (run.benchmark_name().starts_with("BM_ListLibraryItems")) g_listing_ms = ms;
      if (run.benchmark_name().starts_with("BM_NftwWalk")) g_walk_ms = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corvane::Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  using corvane::g_listing_ms;
  using corvane::g_walk_ms;
  std::printf(
      "list_library_items of %d files: %.1f ms (target under %.0f ms: %s); nftw walk with one stat per entry: %.1f ms; "
      "ratio %.2f\n",
      corvane::kFolders * corvane::kFilesPerFolder, g_listing_ms, corvane::kTargetMs,
      g_listing_ms < corvane::kTargetMs ? "met" : "missed", g_walk_ms, g_walk_ms > 0 ? g_listing_ms / g_walk_ms : 0.0);
  return g_listing_ms > 0 && g_walk_ms > 0 ? 0 : 1;
}
