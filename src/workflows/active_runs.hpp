#pragma once
// Registering the runs that occupy browser profiles, one job per profile.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "state/active_workflow_run.hpp"

namespace corvane {

struct SessionState;
struct WorkerState;

// Any thread; takes the active-run lock for the check and the insertion together. Registers a run on the given
// profiles (trimmed, empty and repeated ids dropped; none means every profile), or answers
// "Another workflow is already running for profile {}." naming the conflicting run's first profile.
Result<ActiveWorkflowRun> begin_active_run(SessionState& state, const std::vector<std::string>& profile_ids,
                                           ActiveRunOwner owner);

// Any thread; takes the active-run lock, then wakes the scheduler. Removes the run (an unknown id is no error).
Status end_active_run(WorkerState& state, std::uint64_t run_id);

}  // namespace corvane
