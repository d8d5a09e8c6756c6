// Item lines with 2 MB previews fed to the batch-stream reader in 4 KiB and in 64-byte chunks. The baseline
// reads the same lines whole, so the ratio shows what chunking and emitting cost on top of the JSON reading.
#include <benchmark/benchmark.h>

#include <string>

#include "base/emitter.hpp"
#include "base/text.hpp"
#include "types/json/ndjson.hpp"
#include "workflows/batch_stream.hpp"
#include "workflows/worker_replies.hpp"

namespace {

// Builds one in-memory reply of twenty item lines and a closing complete line, about 40 MiB in
// all, and times two ways of reading it. Both benchmarks take the same text and report throughput
// over its full size, so their figures compare directly. The emitter given to the reader only adds
// up payload sizes, so that little besides the reader's own work is timed.
constexpr int kItems = 20;
constexpr std::size_t kPreviewBytes = 2 * 1024 * 1024;

class CountingEmitter : public corvane::Emitter {
 public:
  corvane::Status emit(std::string_view, std::string payload) override {
    bytes += payload.size();
    return {};
  }
  std::size_t bytes = 0;
};

const std::string& body() {
  static const std::string text = [] {
    std::string out;
    const std::string preview = "data:image/png;base64," + std::string(kPreviewBytes, 'A');
    for (int i = 0; i < kItems; ++i) {
      out += R"({"type":"item","item":{"index":)" + std::to_string(i) +
             R"(,"task_id":"t","status":"ok","prompt":"p","image_path":"/o/x.png","preview_data_url":")" + preview +
             R"(","logs":[]}})"
             "\n";
    }
    out += R"({"type":"complete","result":{"batch_id":"b","results":[]}})"
           "\n";
    return out;
  }();
  return text;
}

void BM_BaselineWholeLines(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t events = 0;
    for (const auto& line : corvane::json::split_lines(body())) {
      if (corvane::deserialize_worker_batch_stream_event(corvane::trim_text(line))) ++events;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

void BM_StreamReader(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // Emitter and reader are made anew in each iteration, so nothing carries over; the emitter
    // comes first because the reader is built on it and must be destroyed before it.
    CountingEmitter emitter;
    corvane::BatchStreamReader reader(emitter, "w", corvane::live_batch_texts());
    const std::string& text = body();
    // substr clips the last piece to what is left, so the text need not be a multiple of the
    // chunk. A preview of 2,097,152 characters spans about 512 chunks of 4096 bytes, or 32,768 of
    // 64.
    for (std::size_t at = 0; at < text.size(); at += chunk) reader.feed(std::string_view(text).substr(at, chunk));
    auto result = reader.finish();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

BENCHMARK(BM_BaselineWholeLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReader)->Arg(4096)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
