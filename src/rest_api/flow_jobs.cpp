/*
 * Runs stored flows as background jobs and answers for their records over HTTP. The queue route
 * checks and loads the flow, adds a "queued" record to the registry in RestApiState and starts
 * run_flow_job, which posts the run to the worker, folds its events and records the outcome.
 * Registry access goes through the api.flow_jobs lock, held for short steps and not during the
 * run, and callers get copies of records. Besides the records, the registry tracks in `kept` and
 * `kept_total` how many bytes finished jobs hold, so whatever removes a job or its output has to
 * keep those two in step.
 */
#include "rest_api/flow_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/clock.hpp"
#include "base/spawn.hpp"
#include "profiles/profile_ops.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/flow_run_core.hpp"
#include "rest_api/request_body.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/run_requests.hpp"
#include "rest_api/streamed_json.hpp"
#include "types/json/json.hpp"
#include "types/json/writer.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// "queued" and "running" count as unfinished. create_flow_job evicts only finished jobs, so a
// job's record stays in the registry until its run has recorded an outcome.
bool finished(const FlowJobRecord& job) { return job.status == "completed" || job.status == "error"; }

// Needs the registry lock held by the caller. An id that was never counted is ignored, so
// `kept_total` loses exactly what was added for an entry.
void forget_kept(FlowJobRegistry& registry, const std::string& id) {
  auto kept = registry.kept.find(id);
  if (kept == registry.kept.end()) return;
  registry.kept_total -= kept->second.bytes;
  registry.kept.erase(kept);
}

// Counts the finished job `id` as keeping `bytes`, then drops the outputs of the jobs that finished first (never
// `id`) while the total passes `budget`.
void keep_within_budget(FlowJobRegistry& registry, const std::string& id, std::size_t bytes, std::size_t budget) {
  // Forgetting an earlier count first means a job finished twice is not counted twice, and it gets
  // a new place in the finishing order.
  forget_kept(registry, id);
  registry.kept.emplace(id, FlowJobRegistry::Kept{bytes, ++registry.finished_count});
  registry.kept_total += bytes;
  // With a budget of 100, A keeping 60 and then B finishing with 50 make 110, so A is dropped and
  // 50 remain. The search is linear, but it runs only while the total is over the budget.
  while (registry.kept_total > budget) {
    auto oldest = registry.kept.end();
    for (auto it = registry.kept.begin(); it != registry.kept.end(); ++it) {
      if (it->first != id && (oldest == registry.kept.end() || it->second.finished < oldest->second.finished)) {
        oldest = it;
      }
    }
    // Only `id` itself is left, so one output larger than the whole budget stays, and the total
    // stays above the budget until a later job finishes.
    if (oldest == registry.kept.end()) return;
    // The job is looked up before forget_kept, because that erases the entry `oldest` points to,
    // key included.
    auto job = registry.find(oldest->first);
    forget_kept(registry, oldest->first);
    // The entry's bytes are already subtracted here, so the loop still moves on when the record is
    // gone.
    if (job == registry.end()) continue;
    // The status stays as it was: a "completed" job can therefore carry this error text and no
    // output. A failed job loses its own error text to the notice, whose bytes are not counted.
    job->second.output.reset();
    job->second.error = kFlowJobOutputDropped;
  }
}

// What a finished job keeps: its output and its error text, as written.
std::size_t kept_size(const std::optional<nlohmann::json>& output, const std::optional<std::string>& error) {
  return (output ? written_json_size(*output) : 0) + (error ? error->size() : 0);
}

// The outcome and its byte count are written under one lock, so no other thread sees a finished
// job that is not yet counted. `bytes` comes in ready-made, which keeps the measuring of a large
// output outside the lock.
template <class Change>
Status finish_job(RestApiState& api, const std::string& id, std::size_t bytes, std::size_t budget, Change change) {
  auto jobs = api.flow_jobs.lock(rest_lock_text::flow_jobs);
  if (!jobs) return fail(jobs.error());
  auto& registry = **jobs;
  auto found = registry.find(id);
  if (found == registry.end()) return fail("Flow job not found: " + id);
  change(found->second);
  found->second.updated_at = now_unix_ms();
  keep_within_budget(registry, id, bytes, budget);
  return {};
}

// For changes that leave the job unfinished. It does no byte counting, so an outcome has to go
// through finish_job.
template <class Change>
Status update_job(RestApiState& api, const std::string& id, Change change) {
  auto jobs = api.flow_jobs.lock(rest_lock_text::flow_jobs);
  if (!jobs) return fail(jobs.error());
  auto found = (**jobs).find(id);
  if (found == (**jobs).end()) return fail("Flow job not found: " + id);
  change(found->second);
  found->second.updated_at = now_unix_ms();
  return {};
}

void note_mark_failure(const std::string& id, const char* as, const std::string& text) {
  std::fprintf(stderr, "[FlowJob] Failed to mark job %s as %s: %s\n", id.c_str(), as, text.c_str());
}

}  // namespace

Result<FlowJobRecord> create_flow_job(RestApiState& api, const std::string& flow_id,
                                      std::optional<nlohmann::json> inputs, std::optional<std::string> profile_id,
                                      std::size_t cap) {
  auto jobs = api.flow_jobs.lock(rest_lock_text::flow_jobs);
  if (!jobs) return fail(jobs.error());
  auto& registry = **jobs;
  // At most one job is removed per call: at 1000 of 1000 one goes and one comes, and the size
  // stays 1000.
  if (registry.size() >= cap) {
    auto oldest = registry.end();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      if (finished(it->second) && (oldest == registry.end() || it->second.created_at < oldest->second.created_at)) {
        oldest = it;
      }
    }
    if (oldest != registry.end()) {
      // This must come before the erase, which invalidates `oldest`. Left out, the bytes of a job
      // that no longer exists would go on filling the budget.
      forget_kept(registry, oldest->first);
      registry.erase(oldest);
    } else {
      return fail(kTooManyFlowJobs);
    }
  }
  FlowJobRecord job;
  // The counter is separate from the registry size, so evicting a job does not free its number for
  // a new one.
  job.id = "fj_" + std::to_string(api.flow_job_counter.fetch_add(1) + 1);
  job.flow_id = flow_id;
  job.status = "queued";
  job.inputs = std::move(inputs);
  job.profile_id = std::move(profile_id);
  job.created_at = job.updated_at = now_unix_ms();
  registry.emplace(job.id, job);
  return job;
}

Result<FlowJobRecord> get_flow_job(RestApiState& api, const std::string& id) {
  auto jobs = api.flow_jobs.lock(rest_lock_text::flow_jobs);
  if (!jobs) return fail(jobs.error());
  auto found = (**jobs).find(id);
  if (found == (**jobs).end()) return fail("Flow job not found: " + id);
  return found->second;
}

Result<std::vector<FlowJobRecord>> list_flow_jobs(RestApiState& api) {
  std::vector<FlowJobRecord> out;
  {
    auto jobs = api.flow_jobs.lock(rest_lock_text::flow_jobs);
    if (!jobs) return fail(jobs.error());
    // Only the copying happens under the lock; the sort below works on the copies and holds nobody
    // up.
    for (const auto& [id, job] : **jobs) out.push_back(job);
  }
  // Jobs created in the same millisecond stay in the registry's own order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

Status mark_flow_job_running(RestApiState& api, const std::string& id) {
  return update_job(api, id, [](FlowJobRecord& job) { job.status = "running"; });
}

// The sink adds up the length of each piece and lets the text go, so measuring a large output does
// not build a second copy of it.
std::size_t written_json_size(const nlohmann::json& value) {
  std::size_t size = 0;
  json::Writer writer;
  writer.set_sink([&](std::string_view piece) { size += piece.size(); }, kStreamedJsonPiece);
  writer.value(value);
  // Without the flush, text still waiting in the writer would be missing from the size.
  writer.flush();
  return size;
}

Status complete_flow_job(RestApiState& api, const std::string& id, std::optional<nlohmann::json> output,
                         std::uint64_t duration_ms, std::size_t budget) {
  // Measured before the lambda below moves `output` away, and before finish_job takes the lock.
  const std::size_t bytes = kept_size(output, std::nullopt);
  return finish_job(api, id, bytes, budget, [&](FlowJobRecord& job) {
    job.status = "completed";
    job.output = std::move(output);
    job.duration_ms = duration_ms;
  });
}

Status fail_flow_job(RestApiState& api, const std::string& id, std::string error, std::uint64_t duration_ms,
                     std::size_t budget) {
  const std::size_t bytes = kept_size(std::nullopt, error);
  return finish_job(api, id, bytes, budget, [&](FlowJobRecord& job) {
    job.status = "error";
    job.error = std::move(error);
    job.duration_ms = duration_ms;
  });
}

// Each way out records an outcome, since a job left "queued" or "running" can't be evicted and
// would hold its place under the cap for good. A failure to record is only logged, because no
// caller waits for this thread.
void run_flow_job(std::shared_ptr<WorkerState> state, std::shared_ptr<RestApiState> api, std::string job_id,
                  nlohmann::json flow, std::optional<nlohmann::json> inputs, std::optional<std::string> profile_id) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return whole_milliseconds(std::chrono::steady_clock::now() - start); };
  auto record_failure = [&](std::string text) {
    if (auto failed = fail_flow_job(*api, job_id, std::move(text), elapsed()); !failed) {
      note_mark_failure(job_id, "error", failed.error());
    }
  };
  // A failed mark is logged and the run goes on; the outcome is still recorded at the end.
  if (auto marked = mark_flow_job_running(*api, job_id); !marked) note_mark_failure(job_id, "running", marked.error());
  if (auto healthy = ensure_worker_healthy(*state); !healthy) {
    record_failure(healthy.error());
    return;
  }
  WorkerRunInputs run_inputs;
  run_inputs.profile_id = std::move(profile_id);
  run_inputs.vars = std::move(inputs);
  // Job fj_7 runs on the worker as "fjob_fj_7".
  auto body = build_worker_run_body(*state, std::move(flow), "fjob_" + job_id, run_inputs);
  FlowRunFold fold;
  auto end = post_worker_run(*state, body, {}, [&](const nlohmann::json& event) {
    fold.apply(event);
    return true;
  });
  if (!end) {
    record_failure(std::move(end.error()));
    return;
  }
  // The stream's own error replaces one taken from the events. It matters only without success: a
  // stream that breaks after a successful "flow_done" still completes the job.
  if (end->stream_error) fold.error = std::move(end->stream_error);
  if (fold.success) {
    if (auto done = complete_flow_job(*api, job_id, std::move(fold.output), elapsed()); !done) {
      note_mark_failure(job_id, "completed", done.error());
    }
    return;
  }
  // The fixed text covers a run that ended without success and without any error text, for example
  // a stream with no "flow_done".
  record_failure(fold.error.value_or("flow failed"));
}

namespace {

// The flow is checked and loaded before the job is created, so a bad id or a missing flow leaves
// no record behind.
HttpResponse rest_queue_flow(const RestContext& context, const HttpRequest& request) {
  auto body = read_json_body<FlowJobRequest>(request);
  if (!body) return std::move(body.error());
  if (!body->profile_id) body->profile_id = camel_profile_id(request);
  const std::string& flow_id = request.params.at("id");
  if (!is_valid_flow_id(flow_id)) return make_error_response_str(400, kInvalidFlowId);
  auto flow = load_flow_file(*context.worker, flow_id);
  if (!flow) return make_error_response(flow.error().status, std::move(flow.error().text));
  auto job = create_flow_job(*context.api, flow_id, body->inputs, body->profile_id);
  if (!job) {
    // The error is told apart by its text, so the cap's message has to stay the same constant that
    // create_flow_job fails with.
    if (job.error() == kTooManyFlowJobs) return make_error_response(429, job.error());
    return error_response_for_message(job.error());
  }
  // The task owns copies of what it needs, as the request and body end with this handler. The id
  // is copied rather than moved because `job` is still written into the answer.
  spawn("flow-job", [worker = context.worker, api = context.api, id = job->id, flow = std::move(*flow),
                     inputs = body->inputs, profile = body->profile_id]() mutable {
    run_flow_job(std::move(worker), std::move(api), std::move(id), std::move(flow), std::move(inputs),
                 std::move(profile));
  });
  // This is the copy made at creation, so it says "queued" even if the task is already running.
  return json_response(202, json::write(*job));
}

HttpResponse rest_list_flow_jobs(const RestContext& context, const HttpRequest&) {
  auto jobs = list_flow_jobs(*context.api);
  if (!jobs) return error_response_for_message(jobs.error());
  return streamed_json_response(200, std::move(*jobs));
}

HttpResponse rest_get_flow_job(const RestContext& context, const HttpRequest& request) {
  auto job = get_flow_job(*context.api, request.params.at("id"));
  if (!job) return error_response_for_message(job.error());
  return json_response(200, json::write(*job));
}

}  // namespace

std::vector<RouteRow> flow_job_routes() {
  return {
      {"POST", "/api/v1/flows/:id/queue", RouteGroup::management, BodyKind::json, rest_queue_flow},
      {"GET", "/api/v1/flow-jobs", RouteGroup::management, BodyKind::none, rest_list_flow_jobs},
      {"GET", "/api/v1/flow-jobs/:id", RouteGroup::management, BodyKind::none, rest_get_flow_job},
  };
}

}  // namespace corvane
