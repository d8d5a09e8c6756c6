#pragma once
// Background flow jobs of the HTTP API: the registry with its cap and eviction, the job task, and the routes
// POST /api/v1/flows/:id/queue, GET /api/v1/flow-jobs and GET /api/v1/flow-jobs/:id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/rest_api_records.hpp"

namespace corvane {

struct WorkerState;
struct RestApiState;

// Finished jobs beyond this are evicted oldest first; this many unfinished jobs refuse one more.
inline constexpr std::size_t kFlowJobCap = 1000;
inline constexpr const char* kTooManyFlowJobs = "Too many flow jobs running";
// Finished jobs keep their outputs and error texts (as written JSON) within this many bytes: past it the oldest
// finished jobs drop theirs (the newest is always kept whole), and their record says so in "error".
inline constexpr std::size_t kFinishedJobOutputBudget = 64u << 20;
inline constexpr const char* kFlowJobOutputDropped =
    "Flow job output dropped: finished jobs keep at most 64 MiB of outputs; newer jobs took its place";

// Any thread; takes the registry lock once. With `cap` jobs or more, removes the finished job with the smallest
// createdAt; with `cap` unfinished jobs, fails with kTooManyFlowJobs. A copy of the new "queued" job fj_N.
Result<FlowJobRecord> create_flow_job(RestApiState& api, const std::string& flow_id,
                                      std::optional<nlohmann::json> inputs, std::optional<std::string> profile_id,
                                      std::size_t cap = kFlowJobCap);
// Any thread; takes the registry lock. A copy, or "Flow job not found: {id}".
Result<FlowJobRecord> get_flow_job(RestApiState& api, const std::string& id);
// Any thread; takes the registry lock. Copies, oldest createdAt first.
Result<std::vector<FlowJobRecord>> list_flow_jobs(RestApiState& api);
Status mark_flow_job_running(RestApiState& api, const std::string& id);
// Any thread; takes the registry lock. Records the outcome and keeps finished outputs within `budget`.
Status complete_flow_job(RestApiState& api, const std::string& id, std::optional<nlohmann::json> output,
                         std::uint64_t duration_ms, std::size_t budget = kFinishedJobOutputBudget);
Status fail_flow_job(RestApiState& api, const std::string& id, std::string error, std::uint64_t duration_ms,
                     std::size_t budget = kFinishedJobOutputBudget);
// Pure. The bytes a value takes written as compact JSON, counted without keeping the text.
std::size_t written_json_size(const nlohmann::json& value);

// The job task's own thread; blocks for the whole run. Runs the flow on the worker and records the outcome.
void run_flow_job(std::shared_ptr<WorkerState> state, std::shared_ptr<RestApiState> api, std::string job_id,
                  nlohmann::json flow, std::optional<nlohmann::json> inputs, std::optional<std::string> profile_id);

}  // namespace corvane
