// Stop latency of a running queue task: from request_queue_task_stop to "Workflow stopped by user." reaching the
// emitter and to the worker seeing its connection close. Before the head: a local worker that reads the request
// and never answers. Mid-stream: the stand-in worker holding the run in a stall node. Each against a bare client
// that opens the same request and closes it, in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "queue/queue_fixture.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_scheduler.hpp"
#include "queue/queue_tasks.hpp"
#include "state/token.hpp"
#include "support/loopback_socket.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"
#include "worker/worker_process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr double kTargetMs = 50.0;
constexpr const char* kStopped = "Workflow stopped by user.";

double wall_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes when the first event carrying the stop text goes out.
class StopEmitter : public Emitter {
 public:
  Status emit(std::string_view, std::string payload_json) override {
    if (payload_json.find(kStopped) != std::string::npos) {
      std::lock_guard lock(mutex_);
      if (!at_) at_ = Clock::now();
      cv_.notify_all();
    }
    return {};
  }
  void reset() {
    std::lock_guard lock(mutex_);
    at_.reset();
  }
  std::optional<Clock::time_point> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return at_.has_value(); });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> at_;
};

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string post_text(int port, const std::string& path, const std::string& body, const std::string& token) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + std::string(kWorkerTokenHeader) + ": " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A worker that reads one request's head per connection and never answers; it notes the head's arrival and the
// moment the client closes.
class HoldingWorker {
 public:
  HoldingWorker() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    (void)::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingWorker() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Whether the head of request number `n` has arrived within 10 s.
  bool wait_held(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return held_ >= n; });
  }
  // The moment the client of request number `n` closed, none when it did not within 10 s.
  std::optional<Clock::time_point> wait_closed(int n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return closed_ >= n; })) return std::nullopt;
    return closed_at_;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string seen;
      char buf[4096];
      bool counted = false;
      for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (!counted && seen.find("\r\n\r\n") != std::string::npos) {
          counted = true;
          std::lock_guard lock(mutex_);
          ++held_;
          cv_.notify_all();
        }
      }
      const auto at = Clock::now();
      ::close(fd);
      std::lock_guard lock(mutex_);
      closed_at_ = at;
      ++closed_;
      cv_.notify_all();
    }
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int held_ = 0;
  int closed_ = 0;
  Clock::time_point closed_at_;
};

struct Stats {
  std::vector<double> samples;
  void add(double v) { samples.push_back(v); }
  double pct(int p) const {
    if (samples.empty()) return -1;
    auto s = samples;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, s.size() * static_cast<std::size_t>(p) / 100)];
  }
};

void print_row(const char* what, const Stats& figure, const Stats* baseline) {
  std::printf("  %-34s p50 %7.2f ms  p90 %7.2f ms", what, figure.pct(50), figure.pct(90));
  if (baseline) {
    std::printf("   baseline p50 %7.2f ms  p90 %7.2f ms", baseline->pct(50), baseline->pct(90));
  } else {
    std::printf("   %-39s", "");
  }
  std::printf("   target < %.0f ms  %s\n", kTargetMs, figure.pct(90) < kTargetMs ? "ok" : "OVER");
}

const queue::WorkerGuard kUp = [](WorkerState&) { return Status{}; };

// One task started by the scheduler and stopped once `held` says the worker holds it. Returns the moment of the
// stop call; the emitter holds the moment of the stop text.
template <typename Held>
std::optional<Clock::time_point> stop_one(WorkerState& s, StopEmitter& emitter, const std::string& workflow, Held held,
                                          double* wall_stop, std::string* run_id) {
  auto task = queue::insert_queue_task(s, testing::request("test-browser-search", "x", {"p1"}));
  if (!task) return std::nullopt;
  for (auto& t : **s.queue_tasks.lock("x")) {
    if (t.id == task->id) t.workflow_id = workflow;
  }
  *run_id = "queue_" + task->id;
  emitter.reset();
  auto cycle = std::async(std::launch::async, [&] {
    queue::run_queue_scheduler_cycle(emitter, s, queue::SchedulerOptions{0ms, 0ms, kUp});
  });
  held(*run_id);
  *wall_stop = wall_now();
  const auto start = Clock::now();
  if (!queue::request_queue_task_stop(s, task->id)) return std::nullopt;
  if (cycle.wait_for(10s) != std::future_status::ready) return std::nullopt;
  // Every event carries the whole queue; an ended task left in it would carry the stop text into the next round.
  (*s.queue_tasks.lock("x"))->clear();
  return start;
}

// Each part answers whether all its rounds ran.
bool before_head() {
  std::printf("before the head (a local worker that reads the request and holds it)\n");
  testing::QueueFixture fixture("bench-stop-head");
  auto& s = fixture.state();
  HoldingWorker worker;
  s.worker_port = static_cast<std::uint16_t>(worker.port());
  s.worker_port_pinned = true;  // the in-process worker is not a launched one
  StopEmitter emitter;
  Stats to_text, to_close, bare;
  int n = 0;
  for (int i = 0; i < kRounds; ++i) {
    double wall = 0;
    std::string run_id;
    const int round = ++n;
    bool held = false;
    auto start = stop_one(
        s, emitter, "hang", [&](const std::string&) { held = worker.wait_held(round); }, &wall, &run_id);
    const auto closed = start && held ? worker.wait_closed(round) : std::nullopt;
    if (!closed) {
      std::printf("  round %d failed\n", i);
      return false;
    }
    auto text = emitter.wait(5s);
    if (text) to_text.add(ms(*text - *start));
    to_close.add(ms(*closed - *start));
  }
  // Baseline: the worker's own view of a bare client closing the same request.
  for (int i = 0; i < kRounds; ++i) {
    const int fd = corvane::testing::connect_loopback(static_cast<std::uint16_t>(worker.port()));
    if (fd >= 0) send_all(fd, post_text(worker.port(), "/runner/run-flow/hang", R"({"run_id":"bare"})", "t"));
    const int round = ++n;
    if (fd < 0 || !worker.wait_held(round)) {
      if (fd >= 0) ::close(fd);
      std::printf("  bare round %d failed\n", i);
      return false;
    }
    const auto start = Clock::now();
    ::close(fd);
    const auto closed = worker.wait_closed(round);
    if (!closed) {
      std::printf("  bare round %d failed\n", i);
      return false;
    }
    bare.add(ms(*closed - start));
  }
  print_row("stop to \"Workflow stopped by user.\"", to_text, nullptr);
  print_row("stop to worker sees the close", to_close, &bare);
  std::printf(
      "  the stand-in worker answers the head at once and watches only its streams, so it cannot see a\n"
      "  disconnect before the head; these figures come from the local holding worker.\n");
  return true;
}

nlohmann::json standin_get(WorkerState& s, const std::string& path) {
  auto client = build_worker_client(s);
  auto reply = client.get(worker_base_url(s) + path);
  if (!reply || reply->status != 200) return nlohmann::json::object();
  return nlohmann::json::parse(reply->body, nullptr, false);
}

bool listed(const nlohmann::json& list, const std::string& run_id) {
  if (!list.is_array()) return false;
  for (const auto& v : list) {
    if ((v.is_string() && v == run_id) || (v.is_object() && v.value("run_id", "") == run_id)) return true;
  }
  return false;
}

// The stand-in's wall-clock time for the disconnect of `run_id`, asked until it is there.
std::optional<double> disconnect_time(WorkerState& s, const std::string& run_id) {
  const auto limit = Clock::now() + 5s;
  while (Clock::now() < limit) {
    const auto state = standin_get(s, "/__standin/state");
    if (!state.contains("disconnects")) continue;
    for (const auto& d : state["disconnects"]) {
      if (d.value("run_id", "") == run_id) return d["time"].get<double>();
    }
  }
  return std::nullopt;
}

void wait_stalled(WorkerState& s, const std::string& run_id) {
  const auto limit = Clock::now() + 10s;
  while (Clock::now() < limit && !listed(standin_get(s, "/__standin/state")["stalled"], run_id)) {
  }
}

bool mid_stream() {
  std::printf("mid-stream (the stand-in worker holding the run in a stall node)\n");
  const char* source = CORVANE_BENCH_SOURCE_DIR;
  testing::QueueFixture fixture("bench-stop-stream");
  auto& s = fixture.state();
  s.worker_port = static_cast<std::uint16_t>(20000 + std::random_device{}() % 20000);
  s.python_bin = "python3";
  s.worker_entry = std::filesystem::path(source) / "standins/worker/worker.py";
  s.worker_token = generate_token();
  s.user_flows_dir = fixture.root() / "flows";
  std::filesystem::create_directories(s.user_flows_dir);
  (void)write_file_atomic(s.user_flows_dir / "stall-node.json",
                          R"({"id":"stall-node","nodes":[{"id":"n1","type":"stall"}]})", 0600);
  if (auto up = ensure_worker_healthy(s); !up) {
    std::printf("  the stand-in did not start: %s\n", up.error().c_str());
    return false;
  }
  StopEmitter emitter;
  Stats to_text, to_seen, bare;
  bool complete = true;
  for (int i = 0; i < kRounds && complete; ++i) {
    double wall = 0;
    std::string run_id;
    auto start = stop_one(
        s, emitter, "stall-node", [&](const std::string& id) { wait_stalled(s, id); }, &wall, &run_id);
    if (!start) {
      std::printf("  round %d failed\n", i);
      complete = false;
      break;
    }
    if (auto text = emitter.wait(5s)) to_text.add(ms(*text - *start));
    if (auto seen = disconnect_time(s, run_id)) to_seen.add((*seen - wall) * 1000.0);
  }
  // Baseline: a bare client opens the same run, waits for the stall and closes its socket.
  for (int i = 0; i < kRounds && complete; ++i) {
    const std::string run_id = "bare_" + std::to_string(i);
    const int fd = corvane::testing::connect_loopback(static_cast<std::uint16_t>(s.worker_port));
    if (fd < 0) {
      std::printf("  bare round %d failed\n", i);
      complete = false;
      break;
    }
    send_all(fd, post_text(s.worker_port, "/runner/run-flow/stall-node", R"({"run_id":")" + run_id + R"("})",
                           s.worker_token));
    wait_stalled(s, run_id);
    const double wall = wall_now();
    ::close(fd);
    if (auto seen = disconnect_time(s, run_id)) bare.add((*seen - wall) * 1000.0);
  }
  stop_worker_process(s);
  print_row("stop to \"Workflow stopped by user.\"", to_text, nullptr);
  print_row("stop to stand-in sees the close", to_seen, &bare);
  return complete;
}

}  // namespace

int main() {
  std::printf("stop latency over %d rounds each\n", kRounds);
  const bool head = before_head();
  const bool stream = mid_stream();
  return head && stream ? 0 : 1;
}
