#pragma once
// The road the HTTP API's flow runs share: the flow id rule, the flow file lookup, the worker's run request, the
// run-stream line rule with the fold of its events, and the POST to the worker's "/runner/run".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "rest_api/json_line_events.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kInvalidFlowIdLong =
    "Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed";
inline constexpr const char* kInvalidFlowId = "Invalid flow ID";
inline constexpr const char* kWorkerConnectionFailed = "Worker connection failed: ";
inline constexpr const char* kWorkerError = "Worker error: ";
inline constexpr const char* kStreamError = "Stream error: ";

// An answer refused before the run started: its fixed status and error text.
struct RunRefusal {
  int status = 500;
  std::string text;
};

// Pure. True when the id is not empty and holds only ASCII letters, digits, "_" and "-".
bool is_valid_flow_id(std::string_view id);

// Any thread; reads the disk. The flow file "{id}.json" of the user folder (anything under that name wins), else of
// the built-in folder, parsed as JSON: 404 "Flow not found: {id}", or 500 with the read or the reader's text.
std::expected<nlohmann::json, RunRefusal> load_flow_file(WorkerState& state, const std::string& id);

// What a run request carries besides the flow and its id.
struct WorkerRunInputs {
  std::optional<std::string> profile_id;
  std::optional<nlohmann::json> vars;
  std::optional<bool> keep_tab;
};

// Any thread; resolves the launch options (locks one part at a time; a failure leaves them out). The worker's run
// request: keys in byte order, "source" "rest", no headless and no proxy.
nlohmann::json build_worker_run_body(WorkerState& state, nlohmann::json flow, std::string run_id,
                                     const WorkerRunInputs& inputs);

// Pure. The same for already resolved launch options (none: no launch keys).
nlohmann::json worker_run_body(nlohmann::json flow, std::string run_id, const WorkerRunInputs& inputs,
                               const std::optional<BrowserLaunchOptions>& launch);

// What a run's events leave: the last "flow_output", the last "flow_done", the first error text.
struct FlowRunFold {
  std::optional<nlohmann::json> output;
  bool success = false;
  std::optional<std::string> error;

  void apply(const nlohmann::json& event);
};

// How reading the worker's run stream ended.
struct WorkerRunEnd {
  std::optional<std::string> stream_error;  // "Stream error: {cause}" when reading broke off
};

// Any thread; blocks until the worker's stream ends, breaks, or `on_event` answers false (then the connection is
// dropped). POSTs `body` to "/runner/run" with the worker client, no time limit. `on_accepted` runs once when a 2xx
// head has arrived; `on_event` gets each event of the stream in order. Answers the stream's end, or the refusal
// text ("Worker connection failed: …", "Worker error: {body}") when no 2xx stream came.
std::expected<WorkerRunEnd, std::string> post_worker_run(WorkerState& state, const nlohmann::json& body,
                                                         const std::function<void()>& on_accepted,
                                                         const std::function<bool(const nlohmann::json&)>& on_event);

// Pure. Whole milliseconds of a steady-clock span (seconds × 1000 + nanoseconds ÷ 1,000,000).
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace corvane
