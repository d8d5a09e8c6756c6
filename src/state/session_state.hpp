#pragma once
// The sessions part of the shared state: open browser sessions per profile and the active workflow runs.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/guarded.hpp"
#include "state/active_workflow_run.hpp"
#include "state/lock_texts.hpp"

namespace corvane {

// Locks: each map is Guarded (one at a time, none across a worker call); the run counter is atomic.
struct SessionState {
  Guarded<std::map<std::string, std::string>>
      browser_sessions;  // profile id -> session id; lock_text::browser_sessions
  Guarded<std::map<std::uint64_t, ActiveWorkflowRun>> active_workflow_runs;  // lock_text::active_workflow_runs
  std::atomic<std::uint64_t> run_counter{1};                                 // fetch_add(1) gives the next run number
};

}  // namespace corvane
