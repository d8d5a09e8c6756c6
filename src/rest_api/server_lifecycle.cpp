/*
 * Runs one REST server from bind to end of serving, and turns it on and off. The serving task puts
 * its ShutdownSignal in api.shutdown_signal; a stop takes the signal out and notifies it, which
 * stops the server and lets the serve call return. Serving tasks are counted under tasks_mutex, so
 * a drain can wait for the count to reach zero. The switch is written and saved before the server
 * is started or stopped, and the status is built from copies read under separate locks.
 */
#include "rest_api/server_lifecycle.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdio>

#include "base/spawn.hpp"
#include "rest_api/api_key.hpp"
#include "rest_api/endpoint_catalogue.hpp"
#include "rest_api/http_server.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/router.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"

namespace corvane {
namespace {

// Counts a server task from its start to its end, for drain_rest_server.
class LiveTask {
 public:
  explicit LiveTask(RestApiState& api) : api_(api) {
    std::lock_guard<std::mutex> held(api_.tasks_mutex);
    ++api_.live_server_tasks;
  }
  ~LiveTask() {
    {
      std::lock_guard<std::mutex> held(api_.tasks_mutex);
      --api_.live_server_tasks;
    }
    // Notified after the mutex is released, so a woken drain can take it at once.
    api_.tasks_done.notify_all();
  }
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;

 private:
  RestApiState& api_;
};

// Copies the value while the lock is held and lets the lock go on return, so a caller never holds
// two settings at once.
template <class T>
Result<T> read_setting(Guarded<T>& setting, const char* text) {
  auto access = setting.lock(text);
  if (!access) return fail(access.error());
  return **access;
}

}  // namespace

std::string bind_ip_for_host(const std::string& host) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1) return host;
  return kDefaultApiHost;
}

bool is_loopback_ip(const std::string& ip) {
  unsigned char v6[16];
  if (inet_pton(AF_INET6, ip.c_str(), v6) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(v6, v6 + 16, loopback);
  }
  unsigned char v4[4];
  return inet_pton(AF_INET, ip.c_str(), v4) == 1 && v4[0] == 127;
}

void serve_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api) {
  serve_rest_api(std::move(worker), std::move(api), rest_route_table());
}

void serve_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api,
                    std::vector<RouteRow> rows) {
  // Declared first, so destroyed last: the count falls only once the server and router are gone,
  // on the early returns too. The `api` parameter outlives it and keeps the mutex alive.
  LiveTask live(*api);
  if (auto slot = api->shutdown_signal.lock(""); slot && **slot) return;

  std::string ip = bind_ip_for_host(api->host);
  HttpServer server(api->server_limits);
  // Bound before the signal is published, so a failed bind leaves the slot empty for the next
  // start.
  if (auto bound = server.bind(ip, api->port); !bound) {
    mark_rest_server_stopped(
        *api, fmt::format("Failed to bind REST API on {}: {}", socket_address_text(ip, api->port), bound.error()));
    return;
  }

  auto signal = std::make_shared<ShutdownSignal>();
  if (auto slot = api->shutdown_signal.lock("")) **slot = signal;
  mark_rest_server_running(*api);

  RestRouter router(std::move(rows), RestContext{worker, api}, worker->public_url.read_or(std::nullopt),
                    is_loopback_ip(ip));
  // The callback refers to the local server, so it must be withdrawn before this function returns.
  signal->on_notify([&server] { server.stop(); });
  auto served = server.serve(HttpService{
      [&router](HttpRequest& request) { return router.on_head(request); },
      [&router](HttpRequest& request, BodyRead read) { return router.with_body(request, read); },
      [&router](const HttpRequest& request) { return router.lane(request); },
  });
  // The serve ends as soon as a stop reaches the listener, while the stop may still be inside the server.
  signal->withdraw();
  if (!served) mark_rest_server_stopped(*api, "REST API server stopped: " + served.error());

  if (auto slot = api->shutdown_signal.lock("")) {
    // Three cases: the slot still holds this signal and is emptied; a stop has already emptied it;
    // or a newer server has put its own signal there, and then `running` belongs to that server
    // and stays as it is.
    if (**slot == signal) (*slot)->reset();
    if (!**slot) api->running.store(false);
  } else {
    api->running.store(false);
  }
}

void start_rest_api(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api) {
  spawn("rest-api", [worker = std::move(worker), api = std::move(api)]() mutable {
    serve_rest_api(std::move(worker), std::move(api));
  });
}

bool stop_rest_server(RestApiState& api) {
  std::shared_ptr<ShutdownSignal> signal;
  // The exchange empties the slot, so a second stop finds no signal to notify. The lock ends with
  // this statement, before notify, because the ending server takes the same lock.
  if (auto slot = api.shutdown_signal.lock("")) signal = std::exchange(**slot, nullptr);
  if (signal) signal->notify();
  return api.running.exchange(false);
}

bool drain_rest_server(RestApiState& api, std::chrono::milliseconds limit) {
  stop_rest_server(api);
  std::unique_lock<std::mutex> held(api.tasks_mutex);
  // The wait releases tasks_mutex, which the ending tasks need to count down. With no live task it
  // returns at once; at the limit it answers whether the count is zero by then.
  return api.tasks_done.wait_for(held, limit, [&] { return api.live_server_tasks == 0; });
}

void start_rest_api_if_enabled(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api) {
  if (!worker->api_enabled.read_or(false)) return;
  auto made = ensure_api_key(*worker);
  if (!made) return;
  if (*made) {
    // A failed save is only printed; the server starts all the same.
    if (auto saved = save_settings(*worker); !saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
  }
  start_rest_api(std::move(worker), std::move(api));
}

Result<RestApiInfo> get_rest_api_info(WorkerState& worker, RestApiState& api) {
  auto public_url = read_setting(worker.public_url, lock_text::public_url);
  if (!public_url) return fail(public_url.error());
  auto enabled = read_setting(worker.api_enabled, lock_text::api_enabled);
  if (!enabled) return fail(enabled.error());
  auto key = read_setting(worker.api_key, lock_text::api_key);
  if (!key) return fail(key.error());
  return build_rest_api_info(api, std::move(*public_url), *enabled, std::move(*key));
}

Result<RestApiInfo> set_api_enabled(std::shared_ptr<WorkerState> worker, std::shared_ptr<RestApiState> api,
                                    bool enabled) {
  // The key comes before the switch, so a failure here leaves the switch untouched.
  if (enabled) {
    if (auto made = ensure_api_key(*worker); !made) return fail(made.error());
  }
  {
    // The block ends the lock before the settings file is written.
    auto access = worker->api_enabled.lock(lock_text::api_enabled);
    if (!access) return fail(access.error());
    **access = enabled;
  }
  // Saved before the start or stop, so a failed save leaves the server as it was.
  if (auto saved = save_settings(*worker); !saved) return fail(saved.error());
  if (enabled) {
    // Copies, not moves: both pointers are used again for the status below.
    start_rest_api(worker, api);
  } else {
    stop_rest_server(*api);
  }
  auto public_url = read_setting(worker->public_url, lock_text::public_url);
  if (!public_url) return fail(public_url.error());
  auto key = read_setting(worker->api_key, lock_text::api_key);
  if (!key) return fail(key.error());
  return build_rest_api_info(*api, std::move(*public_url), enabled, std::move(*key));
}

}  // namespace corvane
