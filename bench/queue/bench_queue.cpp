// Add-to-start latency: from insert_queue_task to the worker receiving "/runner/run-flow/", with the scheduler
// waiting on a free profile; baseline: the same POST sent straight to the same worker.
// Settings save: save_settings with 1,000 tasks of 120 log lines each; baseline: write_file_atomic of the bytes.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/atomic_file.hpp"
#include "platform/http_client.hpp"
#include "queue/queue_fixture.hpp"
#include "queue/queue_scheduler.hpp"
#include "queue/queue_tasks.hpp"
#include "state/settings_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace corvane;

// A worker that notes when each run request arrives and answers one output line.
class ArrivalWorker {
 public:
  ArrivalWorker() {
    server_.Post(R"(/runner/run-flow/(.*))", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        arrived_ = Clock::now();
        ++count_;
      }
      cv_.notify_all();
      res.set_content("{\"type\":\"flow_output\",\"output\":1}\n", "application/x-ndjson");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ArrivalWorker() {
    server_.stop();
    thread_.join();
  }
  // Blocks until request number `n` has arrived, 10 s at most; answers its arrival time, none when it did not come.
  std::optional<Clock::time_point> wait_for(int n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; })) return std::nullopt;
    return arrived_;
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point arrived_;
  int count_ = 0;
};

void BM_AddToStart(benchmark::State& bench) {
  testing::QueueFixture fixture("bench-queue");
  ArrivalWorker worker;
  auto& state = fixture.state();
  state.worker_port = static_cast<std::uint16_t>(worker.port());
  state.worker_port_pinned = true;  // the in-process worker is not a launched one
  testing::RecordingEmitter emitter;
  queue::SchedulerOptions options{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                  [](WorkerState&) { return Status{}; }};
  std::atomic<bool> done{false};
  std::atomic<bool> left{false};
  std::thread scheduler([&] {
    while (!done.load()) queue::run_queue_scheduler_cycle(emitter, state, options);
    left.store(true);
  });
  int n = 0;
  for (auto _ : bench) {
    // The scheduler's own wait is the starting line; a task's arrival at the worker means it left that wait.
    while (state.scheduler_notify->waiting() == 0) std::this_thread::yield();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(queue::insert_queue_task(state, testing::request("browser_automation", "x", {"p1"})));
    const auto arrived = worker.wait_for(++n);
    if (!arrived) {
      bench.SkipWithError("the task's run did not reach the worker");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
  }
  // The last task's run may still be finishing: the scheduler sees `done` after it, or in the wait that follows it.
  done.store(true);
  while (!left.load()) {
    state.scheduler_notify->notify_waiters();
    std::this_thread::yield();
  }
  scheduler.join();
}
BENCHMARK(BM_AddToStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_AddToStartBaseline(benchmark::State& bench) {
  ArrivalWorker worker;
  platform::HttpClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(worker.port()) + "/runner/run-flow/browser_automation";
  int n = 0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = R"({"run_id":"x"})";
    request.content_type = platform::kJsonContentType;
    benchmark::DoNotOptimize(client.send(request));
    const auto arrived = worker.wait_for(++n);
    if (!arrived) {
      bench.SkipWithError("the request did not reach the worker");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
  }
}
BENCHMARK(BM_AddToStartBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

std::vector<QueueTaskRecord> full_queue() {
  std::vector<QueueTaskRecord> tasks(1000);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto& t = tasks[i];
    t.id = "qt-1700000000000-" + std::to_string(i + 1);
    t.workflow_id = "browser_automation";
    t.workflow_name = "Browser Automation";
    t.input_text = "a prompt of ordinary length for one queued task";
    t.status = "completed";
    t.result = nlohmann::json{{"items", {"one", "two"}}};
    for (std::uint64_t l = 0; l < queue::kMaxTaskLogs; ++l) {
      t.logs.push_back({1700000000000 + l, "info", "running", "Scheduler started this task."});
    }
  }
  return tasks;
}

void BM_SaveSettingsFullQueue(benchmark::State& bench) {
  testing::QueueFixture fixture("bench-save");
  **fixture.state().queue_tasks.lock("x") = full_queue();
  for (auto _ : bench) benchmark::DoNotOptimize(save_settings(fixture.state()));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(fixture.state().settings_path)));
}
BENCHMARK(BM_SaveSettingsFullQueue)->Unit(benchmark::kMillisecond);

void BM_SaveSettingsBaseline(benchmark::State& bench) {
  testing::QueueFixture fixture("bench-write");
  **fixture.state().queue_tasks.lock("x") = full_queue();
  (void)save_settings(fixture.state());
  const std::string bytes = *read_file(fixture.state().settings_path);
  const auto path = fixture.root() / "plain.json";
  for (auto _ : bench) benchmark::DoNotOptimize(write_file_atomic(path, bytes, 0600));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_SaveSettingsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
