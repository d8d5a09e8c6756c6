// Listing 1,000 flow files (unchanged, one rewritten, and the first listing that reads every file) against reading
// their bytes, the run-event relay of 100,000 streamed events against a bare
// streamed read of the same reply, and the relay's own work on those events (reading each line and writing it into the
// window's batches) against copying the lines once. Prints each ratio at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "flows/flow_listing.hpp"
#include "flows/flow_runs.hpp"
#include "flows/flow_state.hpp"
#include "flows/flow_text.hpp"
#include "flows/runner_events.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/http_client.hpp"
#include "shell/page_events.hpp"
#include "support/benchmark_run.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane::flows {
namespace {

constexpr int kFlowFiles = 1000;
constexpr int kRelayEvents = 100000;

// A folder of kFlowFiles flow files of about 3 KB each, with inputs and a node list.
class FlowFolder {
 public:
  FlowFolder() {
    root_ = std::filesystem::temp_directory_path() / ("bench-flows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "user");
    std::filesystem::create_directories(root_ / "covers");
    for (int i = 0; i < kFlowFiles; ++i) {
      Json flow = {{"id", "flow-" + std::to_string(i)},
                   {"title", "Flow " + std::to_string(i)},
                   {"description", "A benchmark flow with a few nodes"},
                   {"tags", {"bench", "listing"}},
                   {"cover_image", i % 2 ? "zodedaz:cover" : "https://example.com/c.png"},
                   {"inputs",
                    {{{"name", "query"}, {"type", "string"}, {"required", true}},
                     {{"name", "count"}, {"typeName", "number"}, {"default", 3}}}},
                   {"nodes", Json::array()}};
      for (int n = 0; n < 20; ++n) {
        flow["nodes"].push_back({{"id", "n" + std::to_string(n)},
                                 {"type", "goto"},
                                 {"params", {{"url", "https://example.com/page/" + std::to_string(n)}}}});
      }
      std::ofstream(root_ / "user" / ("flow-" + std::to_string(i) + ".json")) << flow.dump(2);
    }
  }
  ~FlowFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FlowFolders folders() const { return {root_ / "user", root_ / "covers", std::nullopt}; }

 private:
  std::filesystem::path root_;
};

FlowFolder& flow_folder() {
  static FlowFolder folder;
  return folder;
}

// The listing of an unchanged folder, answered from what is known of it.
void BM_ListFlowFiles(benchmark::State& state) {
  const auto folders = flow_folder().folders();
  for (auto _ : state) {
    auto listed = list_flows(folders);
    if (listed.size() != kFlowFiles) state.SkipWithError("listing lost flows");
    benchmark::DoNotOptimize(listed);
  }
}

// The same, as the HTTP API's text.
void BM_ListFlowFilesText(benchmark::State& state) {
  const auto folders = flow_folder().folders();
  for (auto _ : state) benchmark::DoNotOptimize(list_flows_text(folders));
}

// The listing right after one file was rewritten in place: the folder's entries checked, that file read again.
void BM_ListFlowFilesOneRewritten(benchmark::State& state) {
  const auto folders = flow_folder().folders();
  const auto path = folders.user_dir / "flow-7.json";
  const std::string text = *read_utf8_file(path);
  for (auto _ : state) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto listed = list_flows(folders);
    if (listed.size() != kFlowFiles) state.SkipWithError("listing lost flows");
    benchmark::DoNotOptimize(listed);
  }
}

// The first listing of a folder: every file read and parsed.
void BM_ScanFlowFiles(benchmark::State& state) {
  const auto folders = flow_folder().folders();
  for (auto _ : state) {
    auto listed = scan_flow_dir(folders.user_dir, folders.covers_dir);
    if (listed.size() != kFlowFiles) state.SkipWithError("listing lost flows");
    benchmark::DoNotOptimize(listed);
  }
}

// Baseline: read the bytes of the same files, with no parsing.
void BM_ReadFlowFileBytes(benchmark::State& state) {
  const auto folder = flow_folder().folders().user_dir;
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    while (const dirent* entry = ::readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      if (auto text = read_utf8_file(folder / entry->d_name)) bytes += text->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

// The stand-in worker, started on first use and stopped by stop_standin() at the end of the run.
testing::StandinWorkerState* standin_worker = nullptr;

testing::StandinWorkerState& standin() {
  if (standin_worker == nullptr) {
    standin_worker = new testing::StandinWorkerState();
    if (auto healthy = ensure_worker_healthy(standin_worker->state()); !healthy) {
      std::fprintf(stderr, "stand-in worker did not start: %s\n", healthy.error().c_str());
    }
  }
  return *standin_worker;
}

void stop_standin() {
  delete standin_worker;
  standin_worker = nullptr;
}

// A new run id for every run: the worker refuses a run whose id is still active.
std::string next_run_id(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + "_" + std::to_string(++counter);
}

Json fast_flow() { return {{"id", "bench-fast"}, {"standin", {{"fast_events", kRelayEvents}}}}; }

// Counts the relayed events and checks that the stand-in's sequence numbers arrive complete and in order.
class CountingEmitter : public Emitter {
 public:
  Status emit(std::string_view, std::string payload) override {
    const auto at = payload.find("\"seq\":");
    if (at != std::string::npos) {
      const long seq = std::strtol(payload.c_str() + at + 6, nullptr, 10);
      if (seq != next_seq_) in_order_ = false;
      next_seq_ = seq + 1;
    }
    if (payload == R"({"type":"flow_stream_end"})") done_.store(true);
    ++events_;
    return {};
  }
  void reset() {
    next_seq_ = 0;
    events_ = 0;
    in_order_ = true;
    done_.store(false);
  }
  bool done() const { return done_.load(); }
  long seq_seen() const { return next_seq_; }
  bool in_order() const { return in_order_; }

 private:
  long next_seq_ = 0;
  long events_ = 0;
  bool in_order_ = true;
  std::atomic<bool> done_{false};
};

void BM_RelayRunEvents(benchmark::State& state) {
  auto& worker_state = standin().state();
  static CountingEmitter* emitter = new CountingEmitter();  // outlives every forwarding task
  for (auto _ : state) {
    emitter->reset();
    WindowRunArgs args{.flow = fast_flow(),
                       .run_id = next_run_id("bench_relay"),
                       .input_vars = std::nullopt,
                       .profile_id = std::nullopt,
                       .headless_override = true,
                       .keep_tab = std::nullopt};
    auto started = start_window_run(state_flow_worker(worker_state), *emitter, nullptr, std::move(args));
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    while (!emitter->done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (emitter->seq_seen() != kRelayEvents || !emitter->in_order()) state.SkipWithError("events lost or reordered");
  }
  state.SetItemsProcessed(state.iterations() * kRelayEvents);
}

// Baseline: the same streamed reply read through the HTTP client, counting line feeds only.
void BM_BareStreamRead(benchmark::State& state) {
  auto& worker_state = standin().state();
  for (auto _ : state) {
    auto client = build_worker_client(worker_state);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = worker_base_url(worker_state) + "/runner/run";
    Json body = {
        {"flow", fast_flow()}, {"run_id", next_run_id("bench_bare")}, {"source", "canvas"}, {"keep_tab", false}};
    request.body = body.dump();
    request.content_type = platform::kJsonContentType;
    long lines = 0;
    auto status = client.stream(request, [&](long, std::string_view chunk) {
      for (char c : chunk) lines += c == '\n';
      return true;
    });
    if (!status || lines < kRelayEvents) state.SkipWithError("bare read failed");
  }
  state.SetItemsProcessed(state.iterations() * kRelayEvents);
}

// The reply's body as the stand-in writes it: one event per line, keys not in byte order.
const std::string& relay_body() {
  static const std::string body = [] {
    std::string text;
    for (int seq = 0; seq < kRelayEvents; ++seq) {
      text += R"({"type":"log","seq":)" + std::to_string(seq) + R"(,"message":"event"})" + "\n";
    }
    return text;
  }();
  return body;
}

constexpr std::size_t kReadBytes = 16 * 1024;  // the pieces the HTTP client hands on

// Batches for the page as the window makes them: full ones are taken at once and their texts handed back for reuse.
class BatchingEmitter : public Emitter {
 public:
  Status emit(std::string_view name, std::string payload) override { return emit_checked(name, payload); }
  Status emit_checked(std::string_view name, std::string_view payload) override {
    if (queue_.push(name, payload) == PageEventQueue::Next::deliver) take(queue_.take_full());
    return {};
  }
  std::size_t finish() {
    take(queue_.take_all());
    return events_;
  }

 private:
  void take(std::vector<PageEventBatch> batches) {
    for (auto& batch : batches) {
      events_ += batch.events;
      recycle_(std::move(batch.text));
    }
  }
  PageEventQueue queue_;
  std::function<void(std::string)> recycle_ = queue_.recycler();
  std::size_t events_ = 0;
};

void BM_RelayIntoPageBatches(benchmark::State& state) {
  const std::string_view body = relay_body();
  for (auto _ : state) {
    BatchingEmitter emitter;
    {
      RunnerEventRelay relay(emitter);
      for (std::size_t at = 0; at < body.size(); at += kReadBytes) relay.feed(body.substr(at, kReadBytes));
      relay.finish();
    }
    if (emitter.finish() != kRelayEvents + 1) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(state.iterations() * kRelayEvents);
}

// Baseline: the same pieces split into lines, each line copied once into batch texts of the same size.
void BM_CopyLinesIntoBatches(benchmark::State& state) {
  const std::string_view body = relay_body();
  std::string batch;
  batch.reserve(kEventBatchBytes + 4096);
  for (auto _ : state) {
    std::size_t lines = 0;
    std::string pending;
    for (std::size_t at = 0; at < body.size(); at += kReadBytes) {
      const auto piece = body.substr(at, kReadBytes);
      std::size_t start = 0;
      for (auto end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n', start)) {
        if (batch.size() >= kEventBatchBytes) batch.clear();
        batch += pending;
        batch.append(piece.substr(start, end - start));
        batch += ',';
        pending.clear();
        ++lines;
        start = end + 1;
      }
      pending.append(piece.substr(start));
    }
    benchmark::DoNotOptimize(batch.data());
    if (lines != static_cast<std::size_t>(kRelayEvents)) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * kRelayEvents);
}

BENCHMARK(BM_ListFlowFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFlowFilesText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFlowFilesOneRewritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFlowFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFlowFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayRunEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BareStreamRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RelayIntoPageBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLinesIntoBatches)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!bench::run_ended_early(run)) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    auto ratio = [&](const char* name, const char* baseline, const char* what) {
      auto a = times_.find(name), b = times_.find(baseline);
      if (a == times_.end() || b == times_.end()) return;
      std::printf("%s: %.2f x the baseline (%s %.2f ms, %s %.2f ms)\n", what, a->second / b->second, name, a->second,
                  baseline, b->second);
    };
    ratio("BM_ScanFlowFiles", "BM_ReadFlowFileBytes", "first listing of 1,000 flow files (target under 50 ms)");
    ratio("BM_ListFlowFilesOneRewritten", "BM_ReadFlowFileBytes",
          "listing 1,000 flow files, one rewritten since the last listing");
    ratio("BM_ListFlowFiles", "BM_ReadFlowFileBytes", "listing 1,000 unchanged flow files");
    ratio("BM_ListFlowFilesText", "BM_ReadFlowFileBytes", "the HTTP API's text of 1,000 unchanged flow files");
    ratio("BM_RelayRunEvents/iterations:5/real_time", "BM_BareStreamRead/iterations:5/real_time",
          "relay of 100,000 run events (target at least 20,000 events/s)");
    ratio("BM_RelayIntoPageBatches", "BM_CopyLinesIntoBatches",
          "the relay's own work on 100,000 events, reading each line and writing it into the window's batches");
    auto relay = times_.find("BM_RelayRunEvents/iterations:5/real_time");
    if (relay != times_.end()) {
      std::printf("relay rate: %.0f events/s\n", kRelayEvents / (relay->second / 1000.0));
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace corvane::flows

int main(int argc, char** argv) {
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_SOURCE_TREE, 0);
  benchmark::Initialize(&argc, argv);
  corvane::flows::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  corvane::flows::stop_standin();
  benchmark::Shutdown();
  return 0;
}
