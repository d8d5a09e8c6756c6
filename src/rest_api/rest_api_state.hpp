#pragma once
// The local HTTP API's own state: the configured address and its URLs, the job and workflow-run registries with
// their counters, the coordinator's wake-up, the running flag, the last error and the shutdown-signal slot.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/emitter.hpp"
#include "base/guarded.hpp"
#include "base/wake_signal.hpp"
#include "rest_api/http_server.hpp"
#include "state/api_address.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

struct BrowserWorker;
struct WorkerState;

namespace rest_lock_text {
inline constexpr const char* flow_jobs = "poisoned lock: another task failed inside";
inline constexpr const char* workflow_runs = "Failed to lock REST workflow runs";
inline constexpr const char* workflow_queue = "Failed to lock REST workflow queue";
}  // namespace rest_lock_text

// Stops one server. A notify that comes before the server has registered its stop action is kept and runs the
// action as soon as it is registered.
class ShutdownSignal {
 public:
  // Any thread; runs the stop action now or when it is registered; later calls do nothing.
  void notify();
  // Any thread; registers the stop action, running it at once when notify came first.
  void on_notify(std::function<void()> stop);
  // The owner of what the stop action touches, before it goes: drops the action, waiting for a run of it that
  // notify has begun, so that none runs afterwards.
  void withdraw();
  bool notified() const;

 private:
  mutable std::mutex mutex_;
  bool notified_ = false;
  std::function<void()> stop_;
  bool running_ = false;  // notify is running the stop action (without mutex_ held); withdraw waits for it
  std::condition_variable ran_;
};

// A REST workflow run with the request it was created with.
struct RestWorkflowRunEntry {
  RestWorkflowRun run;
  std::optional<nlohmann::json> request;
};

// The flow jobs by id, with the bytes each finished job's output and error keep (flow_jobs.hpp keeps them within
// their budget).
struct FlowJobRegistry : std::map<std::string, FlowJobRecord> {
  struct Kept {
    std::size_t bytes = 0;
    std::uint64_t finished = 0;  // the order of finishing, oldest smallest
  };
  std::map<std::string, Kept> kept;
  std::size_t kept_total = 0;
  std::uint64_t finished_count = 0;
};

struct RestApiState {
  RestApiState() = default;
  RestApiState(const RestApiState&) = delete;
  RestApiState& operator=(const RestApiState&) = delete;

  std::string host = kDefaultApiHost;
  std::string base_url;
  std::string docs_url;
  std::string docs_json_url;
  // Made with the state, never stored: the window's media elements pass it as "?t=" on GETs of "/library/".
  std::string library_media_token;
  std::shared_ptr<PermitSignal> workflow_run_signal = std::make_shared<PermitSignal>();
  Guarded<std::map<std::string, RestWorkflowRunEntry>> workflow_runs;  // rest_lock_text::workflow_runs
  Guarded<std::deque<std::string>> workflow_queue;                     // rest_lock_text::workflow_queue
  Guarded<std::optional<std::string>> last_error;
  std::atomic<std::uint64_t> workflow_run_counter{1};        // fetch_add(1) gives the next run number
  Guarded<FlowJobRegistry> flow_jobs;                        // rest_lock_text::flow_jobs
  std::atomic<std::uint64_t> flow_job_counter{0};            // ++ gives the next job number
  Guarded<std::shared_ptr<ShutdownSignal>> shutdown_signal;  // nullptr: no server holds a listener
  std::uint16_t port = kDefaultApiPort;
  std::atomic<bool> running{false};
  // The window's event channel for routes that tell it of changes; set before the server starts, outlives it.
  Emitter* window_events = nullptr;
  // How the profile browser routes reach the worker; empty: the real worker of the state.
  std::function<BrowserWorker(WorkerState&)> browser_worker;

  // The server's thread and queue bounds; tests set smaller ones.
  ServerLimits server_limits;

  // Server tasks that have not ended yet (serving or draining), for the exit hook.
  std::mutex tasks_mutex;
  std::condition_variable tasks_done;
  int live_server_tasks = 0;
};

// Pure. The state for `host_env` (CORVANE_API_HOST) and `port_env` (CORVANE_API_PORT), none when unset or not
// valid Unicode: host unchanged or "127.0.0.1"; port a decimal with one optional "+" up to 65535, else 3890.
std::shared_ptr<RestApiState> make_rest_api_state(const std::optional<std::string>& host_env,
                                                  const std::optional<std::string>& port_env);

// Any thread. make_rest_api_state over the process environment, read once.
std::shared_ptr<RestApiState> new_rest_api_state();

// Any thread. The window's event channel, or one that drops every event when none is set.
Emitter& rest_window_events(RestApiState& state);

// Any thread; takes the last-error lock. Sets running and clears the last error.
void mark_rest_server_running(RestApiState& state);
// Any thread; takes the last-error lock. Clears running and records `text` (dropped when the lock is broken).
void mark_rest_server_stopped(RestApiState& state, std::string text);
// Any thread; takes the last-error lock. Records `text` without touching running (queue coordinator failures).
void record_rest_api_error(RestApiState& state, std::string text);
// Any thread; takes the last-error lock. A copy of the last error, none when the lock is broken.
std::optional<std::string> last_rest_api_error(RestApiState& state);

}  // namespace corvane
