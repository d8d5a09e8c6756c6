/*
 * Reports usage from a background thread: it asks the local worker for a summary of the open days,
 * has it shaped into an upload and posts that to the server. A pass makes its local checks before
 * any network call and returns at the first obstacle with the TelemetryPass value that names it.
 * The last sent day links one pass to the next; it moves only after a 2xx reply, so a failed pass
 * leaves its days to a later one.
 */
#include "telemetry/telemetry_task.hpp"

#include <ctime>
#include <thread>

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "base/app_identity.hpp"
#include "base/spawn.hpp"
#include "platform/http_client.hpp"
#include "state/build_state.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "store/install_manifest.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

platform::HttpClient telemetry_client() {
  platform::HttpClientOptions options;
  options.total_timeout = kTelemetryCallTimeout;
  return platform::HttpClient(options);
}

// No reply, a status outside 2xx and an unreadable body all give no value, which ends the pass
// before anything is uploaded.
std::optional<WorkerSummaryResponse> fetch_summary(const WorkerState& state, Day first) {
  platform::HttpClientOptions options;
  options.total_timeout = kTelemetryCallTimeout;
  auto client = build_worker_client(state, std::move(options));
  platform::HttpRequest request;
  // Only the start is sent; build_telemetry_days later drops what lies past the window, such as
  // today's unfinished day.
  request.url = worker_base_url(state) + "/runner/usage/summary?since=" + format_day(first);
  auto reply = client.send(request);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  auto summary = json::read<WorkerSummaryResponse>(reply->body);
  if (!summary) return std::nullopt;
  return std::move(*summary);
}

// A failure gives an empty string instead of ending the pass, so the upload goes out without a
// worker version.
std::string fetch_worker_version(const WorkerState& state) {
  auto client = telemetry_client();
  platform::HttpRequest request;
  request.url = worker_base_url(state) + "/worker-status";
  auto reply = client.send(request);
  if (!reply) return {};
  auto status = json::read<WorkerStatusVersion>(reply->body);
  if (!status || !status->version) return {};
  return *status->version;
}

}  // namespace

std::set<std::string> collect_bundled_flow_ids(const WorkerState& state) {
  std::set<std::string> ids;
  auto dir = resolve_bundled_flows_dir(state);
  if (!dir) return ids;
  std::error_code error;
  // The error_code overloads keep a folder that cannot be read from throwing; the ids gathered up
  // to that point are returned.
  for (std::filesystem::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() == ".json") ids.insert(path.stem().string());
  }
  return ids;
}

Day local_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  return Day{std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
             std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

TelemetryPass run_telemetry_pass(WorkerState& state, Day today) {
  if (!state.telemetry_enabled.read_or(false)) return TelemetryPass::switched_off;
  std::string device_id;
  {
    // The id is copied out inside this block so that the lock result is gone before the slow
    // requests begin.
    auto id = state.device_id.lock(lock_text::device_id);
    if (!id || !**id || (**id)->empty()) return TelemetryPass::no_device_id;
    device_id = ***id;
  }
  auto last = state.last_telemetry_sent_day.read_or(std::nullopt);
  if (!is_telemetry_due(last, today)) return TelemetryPass::not_due;
  auto [first, yesterday] = telemetry_window(last, today);

  auto summary = fetch_summary(state, first);
  if (!summary) return TelemetryPass::no_summary;
  std::string worker_version = fetch_worker_version(state);
  std::map<std::string, std::string> store_versions;
  for (const auto& [slug, entry] : read_install_manifest(state.store_manifest_path))
    store_versions[slug] = entry.version;
  auto upload = build_telemetry_days(first, yesterday, summary->days, collect_bundled_flow_ids(state), store_versions,
                                     device_id, kAppVersion, worker_version, kTelemetryOs, kTelemetryArch);

  auto client = telemetry_client();
  auto reply =
      send_server_request(client, server_json_post(server_call_address(kTelemetryUploadPath), json::write(upload)));
  if (!reply || reply->status < 200 || reply->status > 299) return TelemetryPass::refused;
  // Yesterday is stored because today is not in the upload. A pass on 2024-05-10 stores
  // 2024-05-09, which makes later passes that day not due and the first one on 2024-05-11 due
  // again.
  if (auto day = state.last_telemetry_sent_day.lock(lock_text::last_telemetry_sent_day)) **day = format_day(yesterday);
  (void)save_settings(state);
  return TelemetryPass::sent;
}

void send_daily_telemetry(std::shared_ptr<WorkerState> state) {
  // The lambda owns a share of the state, which keeps it alive for as long as the endless loop
  // runs.
  spawn("telemetry", [state = std::move(state)] {
    (void)ensure_worker_healthy(*state);
    // Results are dropped because the next pass tries again by itself. Waking several times a day
    // costs little: the due test stops the extra passes before any request.
    for (;;) {
      (void)run_telemetry_pass(*state, local_today());
      std::this_thread::sleep_for(kTelemetryInterval);
    }
  });
}

}  // namespace corvane
