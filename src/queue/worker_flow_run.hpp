#pragma once
// Running one queue task's flow on the worker: the POST to "/runner/run-flow/{id}" and its line-delimited reply.

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/wake_signal.hpp"
#include "queue/queue_run_inputs.hpp"
#include "types/profile_records.hpp"

namespace corvane {
struct WorkerState;
}

namespace corvane::queue {

// What the reply's events leave behind.
struct FlowRunFold {
  std::optional<std::string> error;
  std::optional<nlohmann::json> output;
};

// Pure. Folds one line of the reply (lossy UTF-8, trimmed; blank, non-JSON and untyped lines skipped).
void fold_flow_run_line(FlowRunFold& fold, std::string_view line);

// Pure. The request body, keys in byte order.
nlohmann::json build_flow_run_body(const QueueTaskRunInputs& inputs, const std::optional<BrowserLaunchOptions>& launch,
                                   const std::string& task_id);

// Any thread; blocks until the reply ends or the stop flag is set, whichever is first (a stop answers at once,
// also before the worker's answer head). The flow's output (or none), or an error text.
Result<std::optional<nlohmann::json>> call_worker_run_flow(WorkerState& state, const QueueTaskRunInputs& inputs,
                                                           const std::optional<BrowserLaunchOptions>& launch,
                                                           const std::string& task_id,
                                                           std::shared_ptr<std::atomic<bool>> stop_flag,
                                                           std::shared_ptr<WakeSignal> stop_signal);

}  // namespace corvane::queue
