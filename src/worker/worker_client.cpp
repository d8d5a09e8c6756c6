/*
 * Builds the HTTP clients for worker calls and decides whether whatever listens on the worker's
 * port is the worker this application launched. Ownership questions end at the tracked process's
 * listener record, tried for the addresses the host resolves to; a pinned port skips them. A
 * health check combines a status request, an instance id match and that ownership test, and a
 * success marks the tracked process as having answered. probe_worker_health then separates silence
 * from a wrong reply, to tell a stuck worker from one that is down.
 */
#include "worker/worker_client.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/port_probe.hpp"
#include "platform/socket_owner.hpp"
#include "state/worker_runtime.hpp"
#include "types/json/json.hpp"
#include "worker/worker_process.hpp"

namespace corvane {
namespace {

// The numeric addresses a connection to `host` may go to: the host itself when numeric, else what it resolves to.
std::vector<std::string> host_addresses(const std::string& host) {
  in6_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1 || ::inet_pton(AF_INET6, host.c_str(), &numeric) == 1) {
    return {host};
  }
  std::vector<std::string> found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps an address from being listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A host that does not resolve gives no addresses, so an unpinned port then counts as neither
  // ours nor foreign.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (::inet_ntop(entry->ai_family, address, text, sizeof text)) found.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace

bool is_header_value(std::string_view value) {
  for (unsigned char byte : value) {
    // Carriage return, line feed, NUL and 0x7F fail here, so a value cannot end its header line;
    // an empty value passes.
    if (byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80) continue;
    return false;
  }
  return true;
}

platform::HttpClientOptions worker_call_limit(std::chrono::milliseconds total) {
  platform::HttpClientOptions options;
  options.total_timeout = total;
  return options;
}

platform::HttpClient build_worker_client(const WorkerRuntime& state, platform::HttpClientOptions options) {
  if (options.connect_timeout.count() == 0) options.connect_timeout = kWorkerConnectTimeout;
  if (is_header_value(state.worker_token)) options.default_headers.emplace_back(kWorkerTokenHeader, state.worker_token);
  if (!state.worker_port_pinned) {
    // The shared state is never built const; only its locks are taken here.
    auto& shared = const_cast<WorkerRuntime&>(state);
    options.before_sending = [&shared](std::string_view ip, std::uint16_t port) -> Status {
      // A failure here stops the request before the token in the default header goes out.
      if (worker_listener_is_ours(shared, ip, port)) return {};
      return fail(kForeignListenerError);
    };
  }
  return platform::HttpClient(std::move(options));
}

std::shared_ptr<WorkerProcess> launched_worker(WorkerRuntime& state) {
  // The copy shares ownership, so the process object stays valid after the lock is released, even
  // if the slot is then given another process.
  if (auto slot = state.worker_process.lock(""); slot) return **slot;
  return nullptr;
}

bool worker_listener_is_ours(WorkerRuntime& state, std::string_view ip, std::uint16_t port) {
  if (state.worker_port_pinned) return true;
  const auto launched = launched_worker(state);
  return launched && launched->listener.holds(ip, port);
}

bool worker_port_is_ours(WorkerRuntime& state) {
  if (state.worker_port_pinned) return true;
  const auto port = state.worker_port.load();
  for (const auto& address : host_addresses(state.worker_host)) {
    if (worker_listener_is_ours(state, address, port)) return true;
  }
  return false;
}

bool launched_worker_alive(WorkerRuntime& state) {
  auto slot = state.worker_process.lock("");
  return slot && **slot && !(**slot)->child.has_exited();
}

namespace {

// healthy; answered: a reply came that is not a healthy one (a status outside 2xx, another instance, a listener
// not ours); silent: no request was sent or no reply came within the limit.
enum class HealthCheck { healthy, answered, silent };

HealthCheck run_health_check(WorkerRuntime& state, std::chrono::milliseconds limit) {
  std::string instance;
  if (!state.worker_port_pinned) {
    // Copied before the request, so the reply is compared with the id of that moment even if a
    // relaunch replaces it meanwhile.
    instance = state.worker_instance_id.read_or(std::string());
    if (instance.empty()) return HealthCheck::silent;
  }
  // Keeps the limit within 1 to 2000 ms: 5000 becomes 2000, and 0 becomes 1.
  limit = std::clamp(limit, std::chrono::milliseconds(1), kHealthCheckTimeout);
  platform::HttpClientOptions options;
  options.connect_timeout = limit;
  options.total_timeout = limit;
  // A plain client, not one from build_worker_client: it carries no token, and ownership is tested
  // only after the reply.
  platform::HttpClient client(std::move(options));
  auto reply = client.get(worker_base_url(state) + "/worker-status");
  if (!reply) return HealthCheck::silent;
  if (reply->status < 200 || reply->status > 299) return HealthCheck::answered;
  if (!state.worker_port_pinned) {
    auto value = json::parse(reply->body);
    if (!value || !value->is_object()) return HealthCheck::answered;
    auto found = value->find("instance");
    // The type test must come before get_ref, which throws on a value that is not a string.
    if (found == value->end() || !found->is_string() || found->get_ref<const std::string&>() != instance) {
      return HealthCheck::answered;
    }
    if (!worker_port_is_ours(state)) return HealthCheck::answered;
  }
  // The guard reads this flag: a worker that has answered once and later fails its check is waited
  // for as busy before it is relaunched.
  if (const auto launched = launched_worker(state)) launched->answered = true;
  return HealthCheck::healthy;
}

}  // namespace

bool check_worker_health(WorkerRuntime& state, std::chrono::milliseconds limit) {
  return run_health_check(state, limit) == HealthCheck::healthy;
}

WorkerHealth probe_worker_health(WorkerRuntime& state, std::chrono::milliseconds limit) {
  const auto check = run_health_check(state, limit);
  if (check == HealthCheck::healthy) return WorkerHealth::healthy;
  // Whatever answered, it answered: only silence from a process that holds the port is "not answering".
  if (check == HealthCheck::answered) return WorkerHealth::down;
  // Before the first launch nothing of ours can run.
  if (!state.worker_port_pinned && state.worker_instance_id.read_or(std::string()).empty()) return WorkerHealth::down;
  if (state.worker_port_pinned) {
    // A pinned port needs no tracked process, so being unable to listen on it is taken as the sign
    // that something already does.
    const bool listened = !platform::can_listen(state.worker_host, state.worker_port.load());
    return listened ? WorkerHealth::not_answering : WorkerHealth::down;
  }
  return launched_worker_alive(state) && worker_port_is_ours(state) ? WorkerHealth::not_answering : WorkerHealth::down;
}

bool worker_port_is_foreign(WorkerRuntime& state) {
  if (state.worker_port_pinned) return false;
  const auto port = state.worker_port.load();
  for (const auto& address : host_addresses(state.worker_host)) {
    // One address held by another program is enough here, as one of ours is for
    // worker_port_is_ours; a host with one address of each kind makes both answer true.
    if (!platform::listeners_for(address, port).empty() && !worker_listener_is_ours(state, address, port)) return true;
  }
  return false;
}

}  // namespace corvane
