/*
 * Builds the API's state from optional host and port texts and guards what its threads share.
 * ShutdownSignal joins a server's stop action with the request to stop, whichever comes first,
 * under one mutex. The last-error helpers go through the state's guarded slot and skip the write
 * when its lock cannot be had.
 */
#include "rest_api/rest_api_state.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "state/token.hpp"

namespace corvane {

void ShutdownSignal::notify() {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (notified_) return;
    notified_ = true;
    // Taking the action out under the lock lets it run at most once; running_ is set in the same
    // step, so withdraw cannot find the slot empty while a run is still unannounced.
    stop = std::exchange(stop_, nullptr);
    running_ = static_cast<bool>(stop);
  }
  if (!stop) return;
  // Run with no lock held (it may take its own); withdraw waits for it through running_.
  struct Ran {
    ShutdownSignal& signal;
    // Clears running_ also when stop() throws and unwinds, so withdraw is not left waiting.
    ~Ran() {
      {
        std::lock_guard<std::mutex> held(signal.mutex_);
        signal.running_ = false;
      }
      signal.ran_.notify_all();
    }
  } ran{*this};
  stop();
}

void ShutdownSignal::on_notify(std::function<void()> stop) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (!notified_) {
      stop_ = std::move(stop);
      return;
    }
  }
  // Reached only after notify; runs on the registering thread with the mutex already released.
  stop();
}

void ShutdownSignal::withdraw() {
  std::unique_lock<std::mutex> held(mutex_);
  stop_ = nullptr;
  // Must not be reached from inside the stop action that notify runs: the wait would be for its
  // own caller.
  ran_.wait(held, [&] { return !running_; });
}

bool ShutdownSignal::notified() const {
  std::lock_guard<std::mutex> held(mutex_);
  return notified_;
}

std::shared_ptr<RestApiState> make_rest_api_state(const std::optional<std::string>& host_env,
                                                  const std::optional<std::string>& port_env) {
  auto state = std::make_shared<RestApiState>();
  state->host = host_env.value_or(kDefaultApiHost);
  state->port = kDefaultApiPort;
  if (port_env) {
    if (auto parsed = parse_port_text(*port_env)) state->port = *parsed;
  }
  state->base_url = fmt::format("http://{}:{}", state->host, state->port);
  state->docs_url = state->base_url + "/api/docs";
  state->docs_json_url = state->base_url + "/api/docs.json";
  state->library_media_token = generate_token();
  return state;
}

std::shared_ptr<RestApiState> new_rest_api_state() {
  return make_rest_api_state(platform::environment_text("CORVANE_API_HOST"),
                             platform::environment_text("CORVANE_API_PORT"));
}

void mark_rest_server_running(RestApiState& state) {
  state.running.store(true);
  // The star reaches the guard and the arrow the optional behind it, so reset empties the error,
  // not the lock.
  if (auto error = state.last_error.lock("")) (*error)->reset();
}

void mark_rest_server_stopped(RestApiState& state, std::string text) {
  state.running.store(false);
  record_rest_api_error(state, std::move(text));
}

void record_rest_api_error(RestApiState& state, std::string text) {
  if (auto error = state.last_error.lock("")) **error = std::move(text);
}

std::optional<std::string> last_rest_api_error(RestApiState& state) { return state.last_error.read_or(std::nullopt); }

Emitter& rest_window_events(RestApiState& state) {
  class Dropped : public Emitter {
   public:
    Status emit(std::string_view, std::string) override { return {}; }
  };
  // Shared by all states without a window; it holds no data, and being static it outlives the
  // returned reference.
  static Dropped dropped;
  return state.window_events ? *state.window_events : dropped;
}

}  // namespace corvane
