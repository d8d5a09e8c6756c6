#include "worker/worker_client.hpp"

#include <nlohmann/json.hpp>

#include "platform/socket_owner.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_process.hpp"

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

bool worker_port_is_ours(WorkerState& state) {
  if (state.worker_port_pinned) return true;
  pid_t launched = -1;
  if (auto slot = state.worker_process.lock(""); slot && **slot) launched = (**slot)->child.pid();
  return launched > 0 && platform::port_listeners_held_by(state.worker_port.load(), launched);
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
  if (found == value.end() || !found->is_string() || found->get_ref<const std::string&>() != instance) return false;
  return worker_port_is_ours(state);
}

}  // namespace corvane
