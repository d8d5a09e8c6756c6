#include "rest_api/run_routes.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/spawn.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_prepare.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/run_stream.hpp"
#include "types/json/json.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

namespace {

// One synchronous run shared by its relay task and its answer: the head's outcome, the finished answer's text and
// whether the client has gone.
struct SyncRun {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::optional<std::string>> head;  // set once: none for a 2xx stream, else the refusal text
  std::optional<std::string> answer;
  std::atomic<bool> client_gone{false};
  std::atomic<bool> stop_sent{false};

  void set_head(std::optional<std::string> refusal) {
    std::lock_guard<std::mutex> held(mutex);
    if (!head) head = std::move(refusal);
    changed.notify_all();
  }
  void finish(std::string text) {
    std::lock_guard<std::mutex> held(mutex);
    answer = std::move(text);
    changed.notify_all();
  }
};

// The answer's side of a run: when it is dropped before the answer went out (the client left, or the server never
// ran the body), the worker's run is stopped.
struct SyncAnswer {
  std::shared_ptr<SyncRun> run;
  std::function<void()> stop;
  bool delivered = false;
  ~SyncAnswer() {
    if (delivered) return;
    run->client_gone.store(true);
    stop();
  }
};

}  // namespace

HttpResponse run_flow_sync(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                           const FlowRunApiRequest& request) {
  auto prepared = prepare_flow_run(*state, flow_id, request, "api_", kInvalidFlowIdLong);
  if (!prepared) return make_error_response(prepared.error().status, std::move(prepared.error().text));
  auto run = std::make_shared<SyncRun>();
  const std::string run_id = prepared->run_id;
  // Ends the worker's run once, from whichever side sees the client gone first.
  auto stop_once = [state, run, run_id] {
    if (!run->stop_sent.exchange(true)) stop_worker_run(*state, run_id);
  };
  spawn("sync-run", [state, run, stop_once, flow_id, body = std::move(prepared->body), run_id,
                     claim = std::move(prepared->id_claim)]() mutable {
    FlowRunFold fold;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    auto end = post_worker_run(
        *state, body, [&] { run->set_head(std::nullopt); },
        [&](const nlohmann::json& event) {
          if (!run->client_gone.load()) {
            fold.apply(event);
            return true;
          }
          // The client has gone: the worker is told to stop, and what it sends while it ends the run is read.
          if (!stopped_at) {
            stop_once();
            stopped_at = std::chrono::steady_clock::now();
          }
          return within_stop_grace(*stopped_at);
        });
    if (!end) {
      run->set_head(std::move(end.error()));
      return;
    }
    run->set_head(std::nullopt);
    if (run->client_gone.load()) {
      stop_once();
      return;
    }
    if (end->stream_error) fold.error = std::move(end->stream_error);
    FlowRunResponse answer;
    answer.run_id = run_id;
    answer.flow_id = flow_id;
    answer.status = fold.success ? "completed" : "error";
    answer.success = fold.success;
    answer.output = std::move(fold.output);
    answer.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
    answer.error = std::move(fold.error);
    run->finish(json::write(answer));
  });

  {
    std::unique_lock<std::mutex> held(run->mutex);
    run->changed.wait(held, [&] { return run->head.has_value(); });
    if (*run->head) return make_error_response(502, std::move(**run->head));
  }
  // Once the worker has taken the run the answer is 200: its head goes out now, and while the run lasts a space
  // (JSON allows white space before a value) tells whether the client is still there. A client that has gone stops
  // the worker's run.
  HttpResponse response;
  response.status = 200;
  response.content_type = kJsonType;
  auto hold = std::make_shared<SyncAnswer>();
  hold->run = run;
  hold->stop = stop_once;
  response.stream = [hold](const StreamWrite& write) {
    SyncRun& run = *hold->run;
    std::unique_lock<std::mutex> held(run.mutex);
    while (!run.changed.wait_for(held, kClientProbeInterval, [&] { return run.answer.has_value(); })) {
      held.unlock();
      if (!write(" ")) {  // the client has gone
        run.client_gone.store(true);
        hold->stop();
        return;
      }
      held.lock();
    }
    std::string text = std::move(*run.answer);
    held.unlock();
    hold->delivered = true;
    (void)write(text);
  };
  return response;
}

namespace {

HttpResponse rest_run_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_flow_run_request(request);
  if (!body) return std::move(body.error());
  return run_flow_sync(context.worker, request.params.at("id"), *body);
}

HttpResponse rest_stream_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_flow_run_request(request);
  if (!body) return std::move(body.error());
  return start_flow_stream(context.worker, request.params.at("id"), *body);
}

}  // namespace

std::vector<RouteRow> run_routes() {
  return {
      {"POST", "/api/v1/flows/:id/run", RouteGroup::management, BodyKind::json, rest_run_flow},
      {"POST", "/api/v1/flows/:id/stream", RouteGroup::management, BodyKind::json, rest_stream_flow},
  };
}

}  // namespace corvane
