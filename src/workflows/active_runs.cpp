/*
 * Keeps the register of running workflows so that two runs never hold the same profile at once.
 * begin_active_run checks for overlap and registers under one lock; end_active_run takes the run
 * out by its id and wakes those waiting on the scheduler.
 */
#include "workflows/active_runs.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/queue_state.hpp"
#include "state/session_state.hpp"
#include "state/state_parts.hpp"

namespace corvane {
namespace {

// Keeps first-seen order: "a", " a ", "" and "b" become "a" and "b", so later comparisons can be
// exact.
std::vector<std::string> dedupe_profile_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::string kept(trim_text(id));
    if (kept.empty() || std::find(out.begin(), out.end(), kept) != out.end()) continue;
    out.push_back(std::move(kept));
  }
  return out;
}

bool conflicts(const ActiveWorkflowRun& registered, const std::vector<std::string>& wanted) {
  // A run without profiles claims them all, so it conflicts with every other run, in both
  // directions.
  if (wanted.empty() || registered.profile_ids.empty()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& id) {
    return std::find(registered.profile_ids.begin(), registered.profile_ids.end(), id) != registered.profile_ids.end();
  });
}

}  // namespace

Result<ActiveWorkflowRun> begin_active_run(SessionState& state, const std::vector<std::string>& profile_ids,
                                           ActiveRunOwner owner) {
  ActiveWorkflowRun run;
  run.profile_ids = dedupe_profile_ids(profile_ids);
  // Taken before the conflict check, so a refused run uses up a number: ids are distinct but may
  // have gaps.
  run.run_id = state.run_counter.fetch_add(1);
  run.owner = std::move(owner);
  auto runs = state.active_workflow_runs.lock(lock_text::active_workflow_runs);
  if (!runs) return fail(runs.error());
  for (const auto& [id, registered] : **runs) {
    if (!conflicts(registered, run.profile_ids)) continue;
    const std::string name = registered.profile_ids.empty() ? "current execution" : registered.profile_ids.front();
    return fail("Another workflow is already running for profile " + name + ".");
  }
  (*runs)->emplace(run.run_id, run);
  return run;
}

Status end_active_run(WorkerState& state, std::uint64_t run_id) {
  {
    auto runs = session_part(state).active_workflow_runs.lock(lock_text::active_workflow_runs);
    if (!runs) return fail(runs.error());
    (*runs)->erase(run_id);
  }
  // Sent after the lock is released, so a woken waiter does not block on it. An unknown id erases
  // nothing and still notifies.
  queue_part(state).scheduler_notify->notify_waiters();
  return {};
}

}  // namespace corvane
