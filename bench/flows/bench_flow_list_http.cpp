// GET /api/v1/flows over 1,000 flow files of about 3 KB, driven by wrk at 1 and 8 connections, against nginx (4
// workers) serving the same answer's bytes as a file, in the same run. Prints each figure beside the floor's.
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/worker_state.hpp"
#include "support/nginx_floor.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFlows = 1000;
constexpr const char* kSeconds = "3";

void write_flows(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kFlows; ++i) {
    nlohmann::json flow = {{"id", "flow-" + std::to_string(i)},
                           {"title", "Flow " + std::to_string(i)},
                           {"description", "A benchmark flow with a few nodes"},
                           {"tags", {"bench", "listing"}},
                           {"cover_image", "https://example.com/c.png"},
                           {"inputs", {{{"name", "query"}, {"type", "string"}, {"required", true}}}},
                           {"nodes", nlohmann::json::array()}};
    // The twenty nodes, written with an indent of 2, make up most of each file's size.
    for (int n = 0; n < 20; ++n) {
      flow["nodes"].push_back({{"id", "n" + std::to_string(n)},
                               {"type", "goto"},
                               {"params", {{"url", "https://example.com/page/" + std::to_string(n)}}}});
    }
    // The stream is a temporary, so each file is flushed and closed at the end of this statement,
    // before the server starts.
    std::ofstream(folder / ("flow-" + std::to_string(i) + ".json")) << flow.dump(2);
  }
}

// Requests per second wrk reaches on `url` with `connections` keep-alive connections; none when wrk fails.
std::optional<double> wrk_rate(const std::string& url, int connections) {
  // wrk refuses more threads than connections, so one connection gets one thread: 1 gives `-t1 -c1
  // -d3s`, 8 gives `-t2 -c8 -d3s`. Its error output is merged into the same pipe.
  const std::string command = "wrk -t" + std::to_string(connections < 2 ? 1 : 2) + " -c" + std::to_string(connections) +
                              " -d" + kSeconds + "s " + url + " 2>&1";
  // pclose runs on every return path and waits for wrk to end. Its exit status is dropped, so a
  // failed start shows only as a missing rate line.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return std::nullopt;
  char line[512];
  std::optional<double> rate;
  bool failed = false;
  while (std::fgets(line, sizeof line, pipe.get())) {
    double value = 0;
    // The space in the format matches any run of blanks, so wrk's column padding does not matter.
    // Other lines convert nothing and leave `rate` as it was.
    if (std::sscanf(line, "Requests/sec: %lf", &value) == 1) rate = value;
    // wrk prints this line when some replies were errors. Its rate counts those replies too, so
    // the whole figure is discarded after the loop, whichever line came first.
    if (std::string_view(line).find("Non-2xx") != std::string_view::npos) failed = true;
  }
  if (failed) return std::nullopt;
  return rate;
}

}  // namespace

int main() {
  using namespace corvane;
  // The process id keeps two runs at the same time out of each other's folder.
  const auto folder = fs::temp_directory_path() / ("corvane-bench-flow-list-" + std::to_string(::getpid()));
  fs::create_directories(folder / "output");
  auto worker = std::make_shared<WorkerState>();
  worker->app_data_dir = folder;
  worker->settings_path = folder / "corvane-settings.json";
  worker->default_output_dir = folder / "output";
  *worker->output_dir.lock("").value() = worker->default_output_dir;
  worker->user_flows_dir = folder / "flows";
  worker->flow_covers_dir = folder / "covers";
  write_flows(worker->user_flows_dir);

  const auto port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(port));
  start_rest_api(worker, api);
  httplib::Client client("127.0.0.1", port);
  std::optional<httplib::Result> first;
  // Polls until the server answers: 500 tries with 10 ms between them, so about 5 s of waiting
  // plus the requests themselves. It also means one full listing has been answered before wrk
  // measures anything.
  for (int i = 0; i < 500; ++i) {
    auto reply = client.Get("/api/v1/flows");
    if (reply && reply->status == 200) {
      first.emplace(std::move(reply));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!first) {
    std::fprintf(stderr, "the HTTP API did not answer the flow list\n");
    return 1;
  }
  // nginx serves the same bytes as a file.
  const auto served = folder / "served";
  fs::create_directories(served);
  // Both servers send the same body, so the ratio reflects the cost of producing the answer rather
  // than its size. The temporary stream closes here, which completes the file before nginx is
  // started.
  std::ofstream(served / "flows.json", std::ios::binary) << (*first)->body;

  bench::NginxFloorOptions options;
  options.root = served;
  bench::NginxFloor nginx(options);
  std::printf(
      "GET /api/v1/flows, %d flows (answer of %zu bytes), wrk for %s s, against nginx (4 workers) serving "
      "the same bytes as a file\n",
      kFlows, (*first)->body.size(), kSeconds);
  if (!nginx.running()) std::printf("  nginx not started: %s\n", nginx.error().c_str());
  int status = 0;
  // The app and nginx are measured one after the other at each connection count, so the two loads
  // do not compete for the processor.
  for (int connections : {1, 8}) {
    const auto app = wrk_rate("http://127.0.0.1:" + std::to_string(port) + "/api/v1/flows", connections);
    const auto floor = nginx.running()
                           ? wrk_rate("http://127.0.0.1:" + std::to_string(nginx.port()) + "/flows.json", connections)
                           : std::nullopt;
    // A failed app run makes the exit status 1 but the next count is still tried. A missing nginx
    // figure only leaves out the ratio.
    if (!app) {
      std::printf("  %d connections: the app's run failed\n", connections);
      status = 1;
      continue;
    }
    if (!floor) {
      std::printf("  %d connections: app %.0f requests/s; nginx -\n", connections, *app);
      continue;
    }
    // A ratio below 1 means the app is slower: 5,000 requests/s against 20,000 prints 0.25.
    std::printf("  %d connections: app %.0f requests/s, nginx %.0f requests/s, ratio %.2f\n", connections, *app, *floor,
                *app / *floor);
  }
  // Comes before the folder is removed, because requests still being answered read the flow files
  // in it.
  drain_rest_server(*api, std::chrono::seconds(10));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
