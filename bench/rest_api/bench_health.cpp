// GET /api/v1/health driven by wrk at 1, 64 and 256 connections: the app's server against a bare Boost.Beast server
// set as the app's is (as many I/O threads) and against nginx with 4 workers, all answering the same bytes and
// started in the same run; then the app's health p99 while 32 flow runs are held open by a stand-in worker that
// never answers them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/rest_api/bare_beast_server.hpp"
#include "bench/rest_api/health_load.hpp"
#include "bench/support/nginx_floor.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/http_client.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace {

using corvane::bench::HealthFigures;

// Client threads for both health_load calls. With kHeldRequestsPerThread at 1000, the loaded
// measurement makes 8 x 1000 = 8000 requests.
constexpr int kThreads = 8;
// Kept odd so that median_wrk picks a true middle round: index 3 / 2 = 1 of the sorted rounds.
constexpr int kRounds = 3;
constexpr int kRoundSeconds = 3;
constexpr int kConnectionCounts[] = {1, 64, 256};
constexpr int kHeldRequests = 32;
constexpr int kHeldRequestsPerThread = 1000;
// Least share of the bare server's requests per second that prints "ok". This target and the held
// p99 target below change only the printed verdict, not the exit status.
constexpr double kTargetRatio = 0.8;
constexpr double kTargetHeldP99Ms = 100;

// What is read from one wrk run. A per_second of 0 means that no rate was read, and main tests for
// it before dividing. p99 stays as text because wrk prints it with its own unit, such as
// "850.00us" or "1.20ms".
struct WrkFigures {
  double per_second = 0;
  std::string p99;
  bool ran = false;
};

// One run of wrk against the health route of `port` with `connections` connections for `seconds`.
WrkFigures run_wrk(std::uint16_t port, int connections, int seconds) {
  // wrk rejects more threads than connections, so 1 connection gets 1 thread, while 64 and 256 get
  // 4.
  const int threads = std::min(connections, 4);
  // --latency makes wrk print the percentile lines that the loop below looks for. With 2>&1 its
  // error text goes into the pipe too, where lines that match neither pattern are dropped.
  const std::string command = "wrk --latency -t " + std::to_string(threads) + " -c " + std::to_string(connections) +
                              " -d " + std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) +
                              "/api/v1/health 2>&1";
  WrkFigures figures;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return figures;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // The offset 13 is the length of "Requests/sec:", and atof skips the blanks before the number.
    if (auto at = text.find("Requests/sec:"); at != std::string::npos) {
      figures.per_second = std::atof(text.c_str() + at + 13);
      figures.ran = true;
    }
    // The leading space ties the match to a bare 99% label, so a figure such as "93.99%" does not
    // match. From "  99%    1.20ms" the text after the label is trimmed at both ends to "1.20ms".
    if (auto at = text.find(" 99%"); at != std::string::npos) {
      std::string value = text.substr(at + 4);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\n") + 1);
      figures.p99 = value;
    }
  }
  ::pclose(pipe);
  return figures;
}

// The shell's "command -v" exits with 0 only when it finds wrk on the PATH, and its output is
// discarded.
bool has_wrk() { return std::system("command -v wrk >/dev/null 2>&1") == 0; }

// Sorts its own copy by rate and returns the middle round whole, so the p99 printed beside a rate
// comes from that same round and is not a median of p99s. The vector must not be empty, since the
// result is indexed without a check.
WrkFigures median_wrk(std::vector<WrkFigures> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const WrkFigures& a, const WrkFigures& b) { return a.per_second < b.per_second; });
  return rounds[rounds.size() / 2];
}

// A connection that has sent a whole flow-run request and reads nothing back.
int open_held_request(std::uint16_t port, const std::string& flow_id) {
  // On success the caller owns the descriptor and has to close it. On failure -1 is returned and
  // nothing stays open.
  int fd = corvane::bench::connect_loopback(port);
  if (fd < 0) return -1;
  // Content-Length 2 matches the "{}" body exactly, so the server has a complete request and can
  // start the run without waiting for more bytes.
  const std::string request = "POST /api/v1/flows/" + flow_id +
                              "/run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the bench. A short send counts as failure too, because a partial request would not start a
  // run.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Run requests the stand-in has received so far.
int worker_runs_received(corvane::WorkerState& worker) {
  auto client = corvane::build_worker_client(worker);
  auto reply = client.get(corvane::worker_base_url(worker) + "/__journal");
  if (!reply) return -1;
  // With the last argument false, bad JSON gives a discarded value instead of an exception, and
  // is_object() then rejects it. A missing "entries" key reads as null and fails the is_array()
  // test.
  auto journal = nlohmann::json::parse(reply->body, nullptr, false);
  if (!journal.is_object() || !journal["entries"].is_array()) return -1;
  int runs = 0;
  for (const auto& entry : journal["entries"]) {
    if (entry.value("method", "") == "POST" && entry.value("path", "") == "/runner/run") ++runs;
  }
  return runs;
}

bool set_faults(corvane::WorkerState& worker, const nlohmann::json& faults) {
  auto client = corvane::build_worker_client(worker);
  auto reply = client.post_json(corvane::worker_base_url(worker) + "/__standin/faults", faults.dump());
  return reply && reply->status == 200;
}

void print_line(const char* name, const HealthFigures& figures) {
  std::printf("  %-26s %8.0f requests/s  p99 %8.3f ms  max %8.3f ms  first (connect) max %8.3f ms  failures %d\n", name,
              figures.per_second, figures.p99_ms, figures.max_ms, figures.first_max_ms, figures.failures);
}

}  // namespace

// The idle load and the wrk comparison run first, while no flow run is held. Only then is the
// worker made to hang and the health load repeated. A missing tool or a failed worker step sets
// status to 1 and lets the other part run, but a server that does not come up ends the bench at
// once.
int main() {
  using namespace corvane;
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_SOURCE_TREE, 0);
  flows::testing::StandinWorkerState standin;
  auto worker = standin.shared();

  auto app_port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(app_port));
  start_rest_api(worker, api);

  // The bare server answers what the app's health route answers.
  int status = 0;
  // Handed to both comparison servers, so this literal has to stay equal to the app's own answer;
  // otherwise the servers would be compared on different payloads.
  const std::string health_body = R"({"message":"Corvane REST API is healthy","ok":true})";
  bench::BareBeastServer bare(health_body);
  bench::NginxFloorOptions floor_options;
  floor_options.workers = 4;
  floor_options.fixed_path = "/api/v1/health";
  floor_options.fixed_body = health_body;
  bench::NginxFloor nginx(floor_options);
  // Without nginx the bench still compares the app with the bare server. Later uses of nginx check
  // running() again, and the exit status reports the gap.
  if (!nginx.running()) {
    std::fprintf(stderr, "health bench: %s\n", nginx.error().c_str());
    status = 1;
  }
  if (!bench::wait_for_health(app_port) || !bench::wait_for_health(bare.port())) {
    std::fprintf(stderr, "health bench: a server did not come up\n");
    return 1;
  }
  HealthFigures app = bench::health_load(app_port, kThreads, 2000);  // warms the app; its p99 is printed below
  if (!has_wrk()) {
    std::fprintf(stderr, "health bench: wrk is not installed, the floor comparison needs it\n");
    status = 1;
  } else {
    std::printf("GET /api/v1/health driven by wrk, %d s per round, median of %d rounds taken in turn\n", kRoundSeconds,
                kRounds);
    for (int connections : kConnectionCounts) {
      // One-second runs whose figures are dropped, repeated for each connection count.
      run_wrk(app_port, connections, 1);  // warm both
      run_wrk(bare.port(), connections, 1);
      if (nginx.running()) run_wrk(nginx.port(), connections, 1);
      // Rounds taken in turn, so that a change in the machine's load falls on all.
      std::vector<WrkFigures> app_rounds, bare_rounds, nginx_rounds;
      for (int round = 0; round < kRounds; ++round) {
        app_rounds.push_back(run_wrk(app_port, connections, kRoundSeconds));
        bare_rounds.push_back(run_wrk(bare.port(), connections, kRoundSeconds));
        if (nginx.running()) nginx_rounds.push_back(run_wrk(nginx.port(), connections, kRoundSeconds));
      }
      const WrkFigures app_figures = median_wrk(app_rounds);
      const WrkFigures bare_figures = median_wrk(bare_rounds);
      // median_wrk may not be given an empty vector, so without nginx a zeroed result stands in
      // and the nginx line below is skipped.
      const WrkFigures nginx_figures = nginx_rounds.empty() ? WrkFigures{} : median_wrk(nginx_rounds);
      // If the bare server gave no rate the ratio becomes 0 and prints as MISSED. Otherwise 90000
      // against 100000 requests/s gives 0.90, which meets 0.8.
      const double ratio = bare_figures.per_second > 0 ? app_figures.per_second / bare_figures.per_second : 0;
      std::printf(
          "  %3d connections: app %9.0f requests/s (p99 %s), bare Beast %9.0f requests/s (p99 %s): "
          "%.2f x the bare server (target at least %.1f) %s\n",
          connections, app_figures.per_second, app_figures.p99.c_str(), bare_figures.per_second,
          bare_figures.p99.c_str(), ratio, kTargetRatio, ratio >= kTargetRatio ? "ok" : "MISSED");
      if (nginx_figures.per_second > 0) {
        std::printf(
            "  %3d connections: nginx (4 workers) %9.0f requests/s (p99 %s): app %.2f x nginx, bare Beast %.2f x "
            "nginx\n",
            connections, nginx_figures.per_second, nginx_figures.p99.c_str(),
            app_figures.per_second / nginx_figures.per_second, bare_figures.per_second / nginx_figures.per_second);
      }
    }
  }

  // Long requests: flow runs that the stand-in worker reads and never answers.
  std::vector<int> held;
  // The held part needs a running worker that has accepted the hang switch. If either step fails,
  // held stays empty and the cleanup at the end has no sockets to close.
  if (auto healthy = ensure_worker_healthy(*worker); !healthy) {
    std::fprintf(stderr, "health bench: the stand-in worker did not start: %s\n", healthy.error().c_str());
    status = 1;
  } else if (!set_faults(*worker, {{"hang_route", "POST /runner/run"}})) {
    std::fprintf(stderr, "health bench: the stand-in refused the hang switch\n");
    status = 1;
  } else {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any request names the flow.
    std::ofstream(worker->user_flows_dir / "bench-held.json") << R"({"id":"bench-held","nodes":[]})";
    // Baseline for the journal count, so that only runs arriving from here on count towards the
    // 32.
    const int before = worker_runs_received(*worker);
    for (int i = 0; i < kHeldRequests; ++i) held.push_back(open_held_request(app_port, "bench-held"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int reached = 0;
    // Polls every 50 ms for at most 60 s. The load may start only once all 32 runs have reached
    // the worker, or p99 would be measured with fewer held. The assignment inside the condition
    // keeps the last count for the message below.
    while ((reached = worker_runs_received(*worker) - before) < kHeldRequests &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (reached < kHeldRequests) {
      std::fprintf(stderr, "health bench: only %d of %d held runs reached the worker\n", reached, kHeldRequests);
      status = 1;
    } else {
      HealthFigures loaded = bench::health_load(app_port, kThreads, kHeldRequestsPerThread);
      std::printf("GET /api/v1/health, %d threads x %d requests, %d flow runs held open by a hanging worker\n",
                  kThreads, kHeldRequestsPerThread, kHeldRequests);
      print_line("app server, runs held", loaded);
      print_line("app server, idle (above)", app);
      // A fast p99 is not enough for "ok": one failed request also gives MISSED.
      std::printf("  p99 %.3f ms with %d runs held (target under %.0f ms) %s\n", loaded.p99_ms, kHeldRequests,
                  kTargetHeldP99Ms, loaded.p99_ms < kTargetHeldP99Ms && loaded.failures == 0 ? "ok" : "MISSED");
    }
  }

  // The held runs end when the worker goes: each answers 502 and frees its server thread.
  for (int fd : held) {
    // Failed opens were stored as -1 and have no descriptor to close.
    if (fd >= 0) ::close(fd);
  }
  stop_worker_process(*worker);
  // Comes after the worker's stop, because runs still waiting on a hanging worker would keep the
  // server busy during the drain.
  drain_rest_server(*api, std::chrono::seconds(30));
  return status;
}
