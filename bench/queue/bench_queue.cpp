// Add-to-start latency: from insert_queue_task to the worker receiving "/runner/run-flow/", with the scheduler
// waiting on a free profile; baseline: the same POST sent straight to the same worker.
// Settings save: save_settings with 1,000 tasks of 120 log lines each; baseline: write_file_atomic of the bytes.
// Adds at 10, 100, 1,000 and 5,000 queued tasks, one at a time and eight at once; baseline: one durable write of a
// small file, the least a saved change costs.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// `count` queued tasks as the add builds them, one log line each.
void fill_queue(WorkerState& state, std::size_t count) {
  auto first = queue::build_queue_task(state, "qt-1700000000000-0", 1700000000000,
                                       testing::request("browser_automation", "a queued prompt", {"p1"}));
  if (!first) return;
  auto tasks = state.queue_tasks.lock("x");
  (*tasks)->reserve(count + 64);
  for (std::size_t i = 0; i < count; ++i) {
    auto task = *first;
    task.id = "qt-1700000000000-" + std::to_string(i + 1);
    (*tasks)->push_back(std::move(task));
  }
}

// Drops the tasks added past `count`, off the clock and without a save.
void trim_queue(WorkerState& state, std::size_t count) {
  auto tasks = state.queue_tasks.lock("x");
  (*tasks)->resize(count);
}

// One add at a time with `range(0)` tasks queued: the add's answer comes once its save is on disk.
void BM_AddAtSize(benchmark::State& bench) {
  testing::QueueFixture fixture("bench-add");
  auto& state = fixture.state();
  const auto size = static_cast<std::size_t>(bench.range(0));
  fill_queue(state, size);
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto added = queue::insert_queue_task(state, testing::request("browser_automation", "x", {"p1"}));
    bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!added) {
      bench.SkipWithError(added.error().c_str());
      break;
    }
    trim_queue(state, size);
  }
}
BENCHMARK(BM_AddAtSize)->UseManualTime()->Unit(benchmark::kMicrosecond)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000);

// Eight adds at once with `range(0)` tasks queued: the time per add until all eight are answered.
void BM_AddAtSizeEightAtOnce(benchmark::State& bench) {
  constexpr int kAdders = 8;
  testing::QueueFixture fixture("bench-add8");
  auto& state = fixture.state();
  const auto size = static_cast<std::size_t>(bench.range(0));
  fill_queue(state, size);
  for (auto _ : bench) {
    std::vector<std::thread> adders;
    std::atomic<int> refused{0};
    const auto start = Clock::now();
    for (int i = 0; i < kAdders; ++i) {
      adders.emplace_back([&state, &refused] {
        if (!queue::insert_queue_task(state, testing::request("browser_automation", "x", {"p1"}))) refused.fetch_add(1);
      });
    }
    for (auto& adder : adders) adder.join();
    bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kAdders);
    if (refused.load() > 0) {
      bench.SkipWithError("an add was refused");
      break;
    }
    trim_queue(state, size);
  }
}
BENCHMARK(BM_AddAtSizeEightAtOnce)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000);

// The floor of an add: one durable rewrite of a small file.
void BM_AddFloorDurableWrite(benchmark::State& bench) {
  testing::QueueFixture fixture("bench-floor");
  const auto path = fixture.root() / "small.json";
  const std::string bytes(512, 'x');
  for (auto _ : bench) {
    if (auto written = write_file_atomic(path, bytes, 0600); !written) {
      bench.SkipWithError(written.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_AddFloorDurableWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
