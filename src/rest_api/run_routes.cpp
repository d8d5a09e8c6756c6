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
  ClientGoneFlag gone;  // the request's own flag, set by the server
  // What the run holds of the budget, until its answer has gone out (the answer's body holds the run).
  RunOutputShare share;

  bool abandoned() const { return client_gone.load() || is_gone(gone); }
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

// Settles the run's head and answer when the relay task ends by any road, a throw included, so no waiter is left.
struct SyncRunEnd {
  std::shared_ptr<SyncRun> run;
  ~SyncRunEnd() {
    run->set_head(std::string(kStreamError) + "the run ended without an answer");
    std::lock_guard<std::mutex> held(run->mutex);
    if (!run->answer) run->answer.emplace();
    run->changed.notify_all();
  }
};

// The answer's side of a run: when it is dropped before the answer went out (the client left, or the server never
// ran the body), the relay task gives the run up and the worker's run is stopped.
struct SyncAnswer {
  std::shared_ptr<SyncRun> run;
  bool delivered = false;
  ~SyncAnswer() {
    if (!delivered) run->client_gone.store(true);
  }
};

std::string sync_answer_text(const std::string& run_id, const std::string& flow_id, FlowRunFold fold,
                             std::chrono::steady_clock::time_point start) {
  FlowRunResponse answer;
  answer.run_id = run_id;
  answer.flow_id = flow_id;
  answer.status = fold.success ? "completed" : "error";
  answer.success = fold.success;
  answer.output = std::move(fold.output);
  answer.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  answer.error = std::move(fold.error);
  return json::write(answer);
}

}  // namespace

HttpResponse run_flow_sync(std::shared_ptr<WorkerState> state, const std::string& flow_id,
                           const FlowRunApiRequest& request, ClientGoneFlag gone) {
  auto prepared = prepare_flow_run(*state, flow_id, request, "api_", kInvalidFlowIdLong);
  if (!prepared) return make_error_response(prepared.error().status, std::move(prepared.error().text));
  auto run = std::make_shared<SyncRun>();
  run->gone = std::move(gone);
  const std::string run_id = prepared->run_id;
  spawn("sync-run", [state, run, flow_id, body = std::move(prepared->body), run_id,
                     claim = std::move(prepared->id_claim)]() mutable {
    SyncRunEnd settle{run};
    FlowRunFold fold;
    const auto start = std::chrono::steady_clock::now();
    WorkerRunHooks hooks;
    hooks.share = &run->share;
    hooks.on_accepted = [&] { run->set_head(std::nullopt); };
    std::size_t output_line = 0;  // the line the kept output came in, which it takes about as much as
    hooks.on_line = [&](std::string_view line) {
      auto event = decode_event_line(line);
      if (!event) return true;
      const bool output = event->is_object() && event->value("type", "") == "flow_output";
      fold.apply(std::move(*event));
      if (output) output_line = line.size();
      return true;
    };
    hooks.abandoned = [&] { return run->abandoned(); };
    auto end = post_worker_run_lines(*state, body, hooks);
    if (!end) {
      run->set_head(std::move(end.error()));
      return;
    }
    if (end->abandoned) {
      run->set_head(std::string(kClientGone));
      return;
    }
    run->set_head(std::nullopt);
    if (end->stream_error) fold.error = std::move(end->stream_error);
    // The output and its written answer are held at once for a moment.
    if (fold.output && !run->share.set_kept(2 * output_line)) {
      fold.output.reset();
      fold.success = false;
      fold.error = kRunOutputBudgetExceeded;
    }
    std::string text = sync_answer_text(run_id, flow_id, std::move(fold), start);
    (void)run->share.set_kept(text.size());
    run->finish(std::move(text));
  });

  {
    std::unique_lock<std::mutex> held(run->mutex);
    // A client gone before the head: the relay task sees it too, stops the worker's run and ends the call.
    while (!run->changed.wait_for(held, kClientProbeInterval, [&] { return run->head.has_value(); })) {
      if (is_gone(run->gone)) break;
    }
    if (is_gone(run->gone)) {
      run->client_gone.store(true);
      return make_error_response_str(503, kClientGone);
    }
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
  response.stream = [hold](const StreamWrite& write) {
    SyncRun& run = *hold->run;
    std::unique_lock<std::mutex> held(run.mutex);
    while (!run.changed.wait_for(held, kClientProbeInterval, [&] { return run.answer.has_value(); })) {
      held.unlock();
      if (run.abandoned() || !write(" ")) {  // the client has gone
        run.client_gone.store(true);
        return;
      }
      held.lock();
    }
    std::string text = std::move(*run.answer);
    run.answer->clear();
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
  return run_flow_sync(context.worker, request.params.at("id"), *body, request.gone);
}

HttpResponse rest_stream_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_flow_run_request(request);
  if (!body) return std::move(body.error());
  return start_flow_stream(context.worker, request.params.at("id"), *body, request.gone);
}

}  // namespace

std::vector<RouteRow> run_routes() {
  return {
      {"POST", "/api/v1/flows/:id/run", RouteGroup::management, BodyKind::json, rest_run_flow},
      {"POST", "/api/v1/flows/:id/stream", RouteGroup::management, BodyKind::json, rest_stream_flow},
  };
}

}  // namespace corvane
