#pragma once
// The road the HTTP API's flow runs share: the flow id rule, the flow file lookup, the worker's run request, the
// run-stream line rule with the fold of its events, and the POST to the worker's "/runner/run".

#include <chrono>
#include <cstddef>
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

// What a run keeps for its answer (an event line being read, the streamed text, a refusal's body) stays within
// this many bytes; past it the reading stops, the worker's run is stopped and the run ends with kRunOutputTooLarge.
inline constexpr std::size_t kRunKeptLimit = 8u << 20;
inline constexpr const char* kRunOutputTooLarge = "Run output too large: more than 8 MiB";
// How long the stop signal to the worker may take.
inline constexpr std::chrono::seconds kStopSignalTimeout{5};
// Any thread. True while a run told to stop at `stopped_at` may still be read (kStopSignalTimeout): the worker
// ends it by its own events, and only a worker that goes on past that has its connection dropped.
bool within_stop_grace(std::chrono::steady_clock::time_point stopped_at);

// How often an answer that waits for a run checks that its client is still there.
inline constexpr std::chrono::seconds kClientProbeInterval{1};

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
  std::optional<bool> headless;  // the caller's own choice; never the profile's preference
};

// Any thread; resolves the launch options (locks one part at a time; a failure leaves them out). The worker's run
// request: keys in byte order, "source" "rest", "headless" only as the caller gave it, no proxy.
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
  std::optional<std::string> stream_error;  // "Stream error: {cause}" when reading broke off, or kRunOutputTooLarge
  bool over_limit = false;                  // an event line passed kRunKeptLimit; the worker's run was stopped
};

// Any thread; blocks on the worker for at most kStopSignalTimeout. Ends the worker's run `run_id` through its
// signal route, as the window's Stop does: {"signal": "stop"} to "/runner/signal/{run_id}". A failure is dropped.
void stop_worker_run(WorkerState& state, const std::string& run_id);

// Any thread; blocks until the worker's stream ends, breaks, or `on_event` answers false (then the connection is
// dropped). POSTs `body` to "/runner/run" with the worker client, no time limit. Only the unfinished line is kept:
// one that passes kRunKeptLimit ends the reading and stops the worker's run (`over_limit`). `on_accepted` runs once
// when a 2xx head has arrived; `on_event` gets each event of the stream in order. Answers the stream's end, or the
// refusal text ("Worker connection failed: …", "Worker error: {body}") when no 2xx stream came.
std::expected<WorkerRunEnd, std::string> post_worker_run(WorkerState& state, const nlohmann::json& body,
                                                         const std::function<void()>& on_accepted,
                                                         const std::function<bool(const nlohmann::json&)>& on_event);

// Pure. Whole milliseconds of a steady-clock span (seconds × 1000 + nanoseconds ÷ 1,000,000).
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace corvane
