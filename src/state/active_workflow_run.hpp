#pragma once
// One registered job that occupies browser profiles while it runs on the worker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wake_signal.hpp"

namespace corvane {

// Who started a run; the stop operations find runs by it.
struct ActiveRunOwner {
  enum class Kind { none, queue_task, rest_workflow_run };
  Kind kind = Kind::none;
  std::string id;  // the queue task id or the HTTP API workflow-run id; empty for `none`

  bool operator==(const ActiveRunOwner&) const = default;
};

struct ActiveWorkflowRun {
  std::uint64_t run_id = 0;
  ActiveRunOwner owner;
  // Trimmed, without empty or repeated ids; empty means the run occupies every profile.
  std::vector<std::string> profile_ids;
  // Shared between the registry entry and the job's handle; set once, never cleared.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  // Woken (all waiters) after the stop flag is set.
  std::shared_ptr<WakeSignal> stop_signal = std::make_shared<WakeSignal>();
};

}  // namespace corvane
