#include "worker/worker_client.hpp"

#include <nlohmann/json.hpp>

#include "state/worker_state.hpp"

namespace corvane {

bool is_header_value(std::string_view value) {
  for (unsigned char byte : value) {
    if (byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80) continue;
    return false;
  }
  return true;
}

platform::HttpClient build_worker_client(const WorkerState& state) {
  platform::HttpClientOptions options;
  if (is_header_value(state.worker_token)) options.default_headers.emplace_back(kWorkerTokenHeader, state.worker_token);
  return platform::HttpClient(std::move(options));
}

bool check_worker_health(WorkerState& state) {
  std::string instance;
  if (!state.worker_port_pinned) {
    instance = state.worker_instance_id.read_or(std::string());
    if (instance.empty()) return false;
  }
  platform::HttpClientOptions options;
  options.connect_timeout = kHealthCheckTimeout;
  options.total_timeout = kHealthCheckTimeout;
  platform::HttpClient client(std::move(options));
  auto reply = client.get(worker_base_url(state) + "/worker-status");
  if (!reply || reply->status < 200 || reply->status > 299) return false;
  if (state.worker_port_pinned) return true;

  auto value = nlohmann::json::parse(reply->body, nullptr, false);
  if (!value.is_object()) return false;
  auto found = value.find("instance");
  return found != value.end() && found->is_string() && found->get_ref<const std::string&>() == instance;
}

}  // namespace corvane
