/*
 * Keeps the workflow runs requested over HTTP in a locked map and feeds the queued ones to a
 * coordinator loop. A queued run is stored as "queued" and its id is pushed to the queue; the
 * coordinator pops the id, marks the run "running" and at once fails it. Sync runs skip the queue
 * and begin as "running". The map's lock and the queue's lock are never held together, so a run
 * can change between two steps; this is why taking and stopping a run decide by the status they
 * find under the map's lock.
 */
#include "rest_api/workflow_runs.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "profiles/profile_ops.hpp"
#include "rest_api/rest_api_state.hpp"
#include "state/lock_texts.hpp"
#include "state/session_state.hpp"
#include "state/state_parts.hpp"

namespace corvane {
namespace {

constexpr auto kCoordinatorErrorPause = std::chrono::seconds(1);

// A "stopping" run does not count as finished, so trimming cannot drop it while its stop is still
// under way.
bool is_finished(const RestWorkflowRun& run) { return run.status == "failed" || run.status == "stopped"; }

std::string not_found(const std::string& id) { return "Workflow run not found: " + id; }

// Keeps at most kFinishedWorkflowRunCap finished runs, dropping the oldest finished ones but never `keep`, the run
// just finished (others may have finished in the same millisecond).
void trim_finished(std::map<std::string, RestWorkflowRunEntry>& runs, const std::string& keep) {
  std::size_t count = 0;
  for (const auto& [id, entry] : runs) count += is_finished(entry.run) ? 1 : 0;
  // Each round finds a victim: with the count above the cap of 1000 there are at least 1001
  // finished runs and only one of them can be the kept one, so the erase below never gets end().
  while (count > kFinishedWorkflowRunCap) {
    auto oldest = runs.end();
    for (auto it = runs.begin(); it != runs.end(); ++it) {
      if (!is_finished(it->second.run) || it->first == keep) continue;
      if (oldest == runs.end() || it->second.run.finished_at < oldest->second.run.finished_at) oldest = it;
    }
    runs.erase(oldest);
    --count;
  }
}

RestWorkflowRun new_run(RestApiState& api, const std::string& workflow_id, std::optional<std::string> profile_id,
                        std::uint64_t prompt_count, const char* mode) {
  // The counter keeps ids apart within one millisecond: two runs made at 5000 with counts 7 and 8
  // become wr-5000-7 and wr-5000-8.
  const std::uint64_t number = api.workflow_run_counter.fetch_add(1);
  RestWorkflowRun run;
  run.created_at = now_unix_ms();
  run.id = "wr-" + std::to_string(run.created_at) + "-" + std::to_string(number);
  run.workflow_id = workflow_id;
  run.mode = mode;
  run.prompt_count = prompt_count;
  run.profile_id = std::move(profile_id);
  return run;
}

}  // namespace

Result<RestWorkflowRun> create_queued_workflow_run(RestApiState& api, const std::string& workflow_id,
                                                   std::optional<std::string> profile_id, std::uint64_t prompt_count,
                                                   std::optional<nlohmann::json> request) {
  RestWorkflowRun run = new_run(api, workflow_id, std::move(profile_id), prompt_count, "queued");
  run.status = "queued";
  {
    // The run must be in the registry before its id is in the queue, or the coordinator could pop
    // an id it cannot find.
    auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
    if (!runs) return fail(runs.error());
    (**runs).emplace(run.id, RestWorkflowRunEntry{run, std::move(request)});
  }
  {
    auto queue = api.workflow_queue.lock(rest_lock_text::workflow_queue);
    if (!queue) return fail(queue.error());
    (**queue).push_back(run.id);
  }
  // Wakes the coordinator only after the push, so the pass it then makes can see the new id.
  api.workflow_run_signal->notify_one();
  return run;
}

Result<std::string> create_sync_workflow_run(RestApiState& api, const std::string& workflow_id,
                                             std::optional<std::string> profile_id, std::uint64_t prompt_count,
                                             std::optional<nlohmann::json> request) {
  RestWorkflowRun run = new_run(api, workflow_id, std::move(profile_id), prompt_count, "sync");
  run.status = "running";
  run.started_at = now_unix_ms();
  auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
  if (!runs) return fail(runs.error());
  // The id is copied out first because the whole run, its id included, is moved into the map
  // entry.
  std::string id = run.id;
  (**runs).emplace(id, RestWorkflowRunEntry{std::move(run), std::move(request)});
  return id;
}

Result<QueuedTake> take_next_queued_workflow_run(RestApiState& api) {
  std::string id;
  {
    auto queue = api.workflow_queue.lock(rest_lock_text::workflow_queue);
    if (!queue) return fail(queue.error());
    if ((**queue).empty()) return QueuedTake{true, std::nullopt};
    id = std::move((**queue).front());
    (**queue).pop_front();
  }
  // The id has already left the queue, so a failure from here on is not retried for it; the next
  // pass goes on with the next id.
  auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
  if (!runs) return fail(runs.error());
  auto found = (**runs).find(id);
  if (found == (**runs).end()) return fail(not_found(id));
  auto& run = found->second.run;
  // A stop can mark the run "stopped" after its id was popped; it is then skipped, and the caller
  // hears that the queue was not empty but nothing started.
  if (run.status != "queued") return QueuedTake{false, std::nullopt};
  run.status = "running";
  run.started_at = now_unix_ms();
  return QueuedTake{false, id};
}

Status finish_rest_workflow_run(RestApiState& api, const std::string& id, std::string error) {
  auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
  if (!runs) return fail(runs.error());
  auto found = (**runs).find(id);
  if (found == (**runs).end()) return fail(not_found(id));
  found->second.run.status = "failed";
  found->second.run.finished_at = now_unix_ms();
  found->second.run.error = std::move(error);
  // Trimming happens whenever a run ends, and passing this id keeps the run just failed readable
  // afterwards.
  trim_finished(**runs, id);
  return {};
}

Result<RestWorkflowRun> get_rest_workflow_run(RestApiState& api, const std::string& id) {
  auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
  if (!runs) return fail(runs.error());
  auto found = (**runs).find(id);
  if (found == (**runs).end()) return fail(not_found(id));
  return found->second.run;
}

Result<std::vector<RestWorkflowRun>> list_rest_workflow_runs(RestApiState& api) {
  std::vector<RestWorkflowRun> out;
  {
    auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
    if (!runs) return fail(runs.error());
    for (const auto& [id, entry] : **runs) out.push_back(entry.run);
  }
  // Runs with equal creation times stay in the map's order, which compares ids as text: wr-5000-10
  // comes before wr-5000-9.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return out;
}

Result<bool> signal_active_run_stop(SessionState& state, const std::string& id) {
  auto runs = state.active_workflow_runs.lock(lock_text::active_workflow_runs);
  if (!runs) return fail(runs.error());
  for (auto& [number, run] : **runs) {
    // The owner's kind is compared as well as its id, so an active run of another kind with the
    // same id is left alone.
    if (run.owner.kind == ActiveRunOwner::Kind::rest_workflow_run && run.owner.id == id) {
      // The flag is set before the waiters are woken, so that a woken waiter finds the stop
      // already requested.
      run.stop_flag->store(true);
      run.stop_signal->notify_waiters();
      return true;
    }
  }
  return false;
}

Result<RestWorkflowRun> stop_rest_workflow_run(RestApiState& api, WorkerState& state, const std::string& id) {
  {
    auto queue = api.workflow_queue.lock(rest_lock_text::workflow_queue);
    if (!queue) return fail(queue.error());
    // Erasing an id that is not queued does nothing, so running and finished runs pass through
    // here unharmed.
    std::erase(**queue, id);
  }
  // A running run is signalled with the registry released (one lock at a time), then marked by what the signal
  // found; a run that began running meanwhile goes round once more.
  std::optional<bool> signalled;
  for (;;) {
    {
      auto runs = api.workflow_runs.lock(rest_lock_text::workflow_runs);
      if (!runs) return fail(runs.error());
      auto found = (**runs).find(id);
      if (found == (**runs).end()) return fail(not_found(id));
      auto& run = found->second.run;
      const bool active = run.status == "running" || run.status == "stopping";
      // The first pass over an active run falls through to send the signal; the second always
      // returns, since the signal's result is set by then. A run already "failed" or "stopped"
      // matches no branch below and is returned unchanged.
      if (!active || signalled) {
        if (run.status == "queued") {
          run.status = "stopped";
          run.finished_at = now_unix_ms();
          run.error = kStoppedBeforeExecution;
        } else if (active && *signalled) {
          run.status = "stopping";
        } else if (active) {
          run.status = "stopped";
          run.finished_at = now_unix_ms();
          run.error = kNotActiveAnymore;
        }
        RestWorkflowRun copy = run;
        trim_finished(**runs, id);
        return copy;
      }
    }
    auto sent = signal_active_run_stop(session_part(state), id);
    if (!sent) return fail(sent.error());
    signalled = *sent;
  }
}

bool rest_queue_coordinator_pass(RestApiState& api) {
  auto taken = take_next_queued_workflow_run(api);
  if (!taken) {
    record_rest_api_error(api, "Queue coordinator error: " + taken.error());
    // The pass answers true after an error, so without this pause the loop would spin on a failure
    // that lasts.
    std::this_thread::sleep_for(kCoordinatorErrorPause);
    return true;
  }
  if (taken->queue_empty) return false;
  if (taken->started) (void)finish_rest_workflow_run(api, *taken->started, kQueuedWorkflowUnsupported);
  // Also true when the popped id was skipped, so the loop tries the next id at once instead of
  // waiting.
  return true;
}

void run_rest_queue_coordinator(std::shared_ptr<RestApiState> api) {
  for (;;) {
    // A run queued between the empty check and this wait is not missed, because the signal keeps
    // one pending wake.
    if (!rest_queue_coordinator_pass(*api)) api->workflow_run_signal->wait(std::chrono::hours(24));
  }
}

}  // namespace corvane
