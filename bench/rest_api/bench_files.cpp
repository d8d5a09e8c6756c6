// The file and state routes under load, each against a baseline measured in the same run:
// - GET /api/v1/flows over 1,000 flow files of 50 KB, against reading the same files directly and parsing each with
//   nlohmann's SAX interface building only the five members the listing reads (the rest is checked and dropped);
// - peak RSS while 8 clients fetch a 1 GiB file from /library, against the same with a 64 MiB file;
// - GET /api/v1/queue/snapshot with 1,000 tasks of 120 log lines, against writing the same snapshot directly;
// - one 4 KiB image through /library and /api/v1/files, requests per second from keep-alive clients, against nginx
//   (4 workers, sendfile) serving the same file to the same clients.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/port_probe.hpp"
#include "queue/queue_events.hpp"
#include "rest_api/queue_routes.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/worker_state.hpp"
#include "support/member_reader.hpp"
#include "support/nginx_floor.hpp"
#include "types/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFlows = 1000;
constexpr std::size_t kFlowBytes = 50 * 1000;
constexpr int kClients = 8;
constexpr int kTasks = 1000;
constexpr int kLogLines = 120;
constexpr int kRounds = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class Run>
double median_ms(Run run) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    run();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Peak resident size of this process in KiB (VmHWM), reset first when `reset` is set.
long peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void write_flows(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kFlows; ++i) {
    nlohmann::json flow{{"id", "flow-" + std::to_string(i)},
                        {"title", "Flow " + std::to_string(i)},
                        {"description", "bench"},
                        {"nodes", nlohmann::json::array()}};
    std::string filler(kFlowBytes, 'x');
    flow["nodes"].push_back({{"id", "n1"}, {"type", "note"}, {"data", {{"text", filler}}}});
    std::ofstream(folder / ("flow-" + std::to_string(i) + ".json")) << flow.dump(2);
  }
}

// The members of a flow document the listing reads.
constexpr std::array<std::string_view, 5> kSummaryMembers = {"title", "description", "tags", "cover_image", "inputs"};

// The floor of the listing: the file's bytes (one stat for the size), parsed whole, only the summary members built.
nlohmann::json read_summary_members(const fs::directory_entry& entry) {
  std::string text(static_cast<std::size_t>(entry.file_size()), '\0');
  std::ifstream(entry.path(), std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
  return corvane::bench::read_members(text, kSummaryMembers).value_or(nlohmann::json::object());
}

// Peak RSS growth while kClients fetch `target` at once, each discarding the bytes.
long fetch_peak_growth(std::uint16_t port, const std::string& target, std::uint64_t expected) {
  long before = peak_rss_kib(true);
  std::vector<std::thread> clients;
  std::atomic<int> short_reads{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(120, 0);
      std::uint64_t got = 0;
      auto reply = client.Get(target.c_str(), [&](const char*, std::size_t n) {
        got += n;
        return true;
      });
      if (!reply || reply->status != 200 || got != expected) ++short_reads;
    });
  }
  for (auto& client : clients) client.join();
  if (short_reads) std::fprintf(stderr, "  %d clients got a short or failed answer\n", short_reads.load());
  return peak_rss_kib(false) - before;
}

// Requests per second while kFileClients keep-alive clients each fetch `target` kFileRequests times; 0 when any
// answer is not the file.
constexpr int kFileClients = 4;
constexpr int kFileRequests = 3000;
double file_rate(std::uint16_t port, const std::string& target, std::size_t expected) {
  std::atomic<int> failed{0};
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kFileClients; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      for (int i = 0; i < kFileRequests; ++i) {
        auto reply = client.Get(target.c_str());
        if (!reply || reply->status != 200 || reply->body.size() != expected) ++failed;
      }
    });
  }
  for (auto& client : clients) client.join();
  const double seconds = ms_since(start) / 1000;
  if (failed) std::fprintf(stderr, "  %s: %d answers were not the file\n", target.c_str(), failed.load());
  return failed ? 0 : kFileClients * kFileRequests / seconds;
}

// The median of kRounds rates.
template <class Rate>
double median_rate(Rate rate) {
  std::vector<double> rates;
  for (int i = 0; i < kRounds; ++i) rates.push_back(rate());
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

// One small image served by the file routes and by nginx, the two measured in turn, round by round.
void compare_file_routes(std::uint16_t port, const fs::path& output) {
  const std::string image(4096, 'i');
  std::ofstream(output / "bench.png", std::ios::binary) << image;
  corvane::bench::NginxFloorOptions options;
  options.workers = 4;
  options.root = output;
  corvane::bench::NginxFloor nginx(options);
  if (!nginx.running()) {
    std::printf("file route against nginx: nginx did not start (%s)\n", nginx.error().c_str());
    return;
  }
  const double floor = median_rate([&] { return file_rate(nginx.port(), "/bench.png", image.size()); });
  const double library = median_rate([&] { return file_rate(port, "/library/bench.png", image.size()); });
  const std::string by_path = "/api/v1/files?path=" + (output / "bench.png").string();
  const double files = median_rate([&] { return file_rate(port, by_path, image.size()); });
  std::printf("GET one 4 KiB file, %d keep-alive clients x %d requests\n", kFileClients, kFileRequests);
  std::printf("  nginx (floor) %.0f req/s; /library %.0f req/s, ratio %.2f; /api/v1/files %.0f req/s, ratio %.2f\n",
              floor, library, library / floor, files, files / floor);
}

}  // namespace

int main() {
  using namespace corvane;
  auto folder = fs::temp_directory_path() / ("corvane-bench-files-" + std::to_string(::getpid()));
  fs::create_directories(folder / "output");
  auto worker = std::make_shared<WorkerState>();
  worker->app_data_dir = folder;
  worker->settings_path = folder / "corvane-settings.json";
  worker->default_output_dir = folder / "output";
  *worker->output_dir.lock("").value() = worker->default_output_dir;
  worker->user_flows_dir = folder / "flows";
  worker->flow_covers_dir = folder / "covers";
  write_flows(worker->user_flows_dir);

  auto port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(port));
  start_rest_api(worker, api);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  for (int i = 0; i < 500 && !client.Get("/api/v1/health"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Flow listing.
  double route = median_ms([&] { (void)client.Get("/api/v1/flows"); });  // gzip accepted, as a browser does
  double direct = median_ms([&] {
    std::size_t titles = 0;
    for (const auto& entry : fs::directory_iterator(worker->user_flows_dir)) {
      titles += read_summary_members(entry).count("title");
    }
    if (titles != kFlows) std::fprintf(stderr, "  direct read found %zu flows\n", titles);
  });
  std::printf("GET /api/v1/flows, %d flows of %zu KB\n", kFlows, kFlowBytes / 1000);
  std::printf(
      "  route %.1f ms, reading the files and their summary members %.1f ms, ratio %.2f (target well under 1 s) %s\n",
      route, direct, route / direct, route < 1000 ? "ok" : "MISSED");

  // Library fetches: the peak should not follow the file's size.
  const std::uint64_t big = 1ull << 30, small = 64ull << 20;
  for (auto [name, size] : {std::pair{"big.bin", big}, std::pair{"small.bin", small}}) {
    std::ofstream(worker->default_output_dir / name).close();
    fs::resize_file(worker->default_output_dir / name, size);
  }
  long small_growth = fetch_peak_growth(port, "/library/small.bin", small);
  long big_growth = fetch_peak_growth(port, "/library/big.bin", big);
  std::printf("GET /library, %d clients at once\n", kClients);
  std::printf("  peak RSS growth: 1 GiB file %ld KiB, 64 MiB file %ld KiB (target: not growing with the size) %s\n",
              big_growth, small_growth, big_growth < 64 * 1024 ? "ok" : "MISSED");

  // Queue snapshot.
  {
    auto tasks = worker->queue_tasks.lock("").value();
    for (int t = 0; t < kTasks; ++t) {
      QueueTaskRecord task;
      task.id = "qt-" + std::to_string(t);
      task.workflow_id = "wf";
      task.workflow_name = "Workflow";
      task.input_text = "line";
      task.status = "completed";
      for (int l = 0; l < kLogLines; ++l) {
        task.logs.push_back(QueueTaskLogEntry{.timestamp = 1,
                                              .level = "info",
                                              .stage = "run",
                                              .detail = "Step " + std::to_string(l) + " finished without trouble."});
      }
      tasks->push_back(std::move(task));
    }
  }
  std::size_t bytes = 0;
  double snapshot_route = median_ms([&] {
    auto reply = client.Get("/api/v1/queue/snapshot");
    bytes = reply ? reply->body.size() : 0;
  });
  httplib::Client plain("127.0.0.1", port);
  plain.set_decompress(false);
  plain.set_read_timeout(120, 0);
  double snapshot_plain = median_ms([&] { (void)plain.Get("/api/v1/queue/snapshot"); });
  double handler = median_ms([&] { (void)rest_get_queue_snapshot(RestContext{worker, api}, HttpRequest{}); });
  std::printf("  handler alone %.1f ms\n", handler);
  double snapshot_direct = median_ms([&] { (void)json::write(queue::snapshot_queue(*worker).value()); });
  std::printf("GET /api/v1/queue/snapshot, %d tasks of %d log lines (%zu bytes)\n", kTasks, kLogLines, bytes);
  std::printf(
      "  route %.1f ms gzip-accepting client, %.1f ms plain client; building and writing the snapshot "
      "directly %.1f ms, ratio (plain) %.2f\n",
      snapshot_route, snapshot_plain, snapshot_direct, snapshot_plain / snapshot_direct);

  compare_file_routes(port, worker->default_output_dir);

  drain_rest_server(*api, std::chrono::seconds(10));
  fs::remove_all(folder);
  return 0;
}
