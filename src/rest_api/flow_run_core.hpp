#pragma once
// The road the HTTP API's flow runs share: the flow id rule, the flow file lookup, the worker's run request, the
// run-stream line rule with the fold of its events, and the POST to the worker's "/runner/run".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// What all runs keep at once (the lines they read and their streamed text) stays within this many bytes; a run
// that would pass it ends with kRunOutputBudgetExceeded and the worker's run is stopped.
inline constexpr std::size_t kRunOutputBudget = 256u << 20;
inline constexpr const char* kRunOutputBudgetExceeded = "Run output too large: the runs at once hold more than 256 MiB";
// A run that kept at least this much hands the freed memory back to the system when it ends.
inline constexpr std::size_t kTrimAfterRunBytes = 1u << 20;

// Any thread. The bytes runs hold, against a fixed limit.
class RunOutputBudget {
 public:
  explicit RunOutputBudget(std::size_t limit) : limit_(limit) {}
  // Takes `bytes` more; false (nothing taken) when that would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t held() const { return held_.load(); }
  // The most ever held at once.
  std::size_t peak() const { return peak_.load(); }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// The budget of every run of the HTTP API.
RunOutputBudget& run_output_budget();

// One run's part of a budget, used by one thread at a time: what its reading holds plus what its answer keeps.
// Dropped, it gives all back and, after a large run, hands freed memory back to the system.
class RunOutputShare {
 public:
  explicit RunOutputShare(RunOutputBudget& budget = run_output_budget()) : budget_(budget) {}
  ~RunOutputShare();
  RunOutputShare(const RunOutputShare&) = delete;
  RunOutputShare& operator=(const RunOutputShare&) = delete;

  // Set one part; false (the part unchanged) when the budget has no room for it.
  bool set_reading(std::size_t bytes) { return set(reading_, bytes); }
  bool set_kept(std::size_t bytes) { return set(kept_, bytes); }
  std::size_t held() const { return reading_ + kept_; }

 private:
  bool set(std::size_t& part, std::size_t bytes);

  RunOutputBudget& budget_;
  std::size_t reading_ = 0;
  std::size_t kept_ = 0;
  std::size_t most_ = 0;
};
// How long the stop signal to the worker may take.
inline constexpr std::chrono::seconds kStopSignalTimeout{5};
// Any thread. True while a run told to stop at `stopped_at` may still be read (kStopSignalTimeout): the worker
// ends it by its own events, and only a worker that goes on past that has its connection dropped.
bool within_stop_grace(std::chrono::steady_clock::time_point stopped_at);

// How often an answer that waits for a run checks that its client is still there.
inline constexpr std::chrono::seconds kClientProbeInterval{1};

// Whether a request's client has gone (HttpRequest::gone); null for a client that never goes.
using ClientGoneFlag = std::shared_ptr<const std::atomic<bool>>;
inline bool is_gone(const ClientGoneFlag& gone) { return gone && gone->load(std::memory_order_relaxed); }
// The answer of a handler whose client has gone before it was answered: nobody reads it.
inline constexpr const char* kClientGone = "Client closed the request";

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
  void apply(nlohmann::json&& event);  // the output is moved out of the event
};

// How reading the worker's run stream ended.
struct WorkerRunEnd {
  // "Stream error: {cause}" when reading broke off, kRunOutputTooLarge or kRunOutputBudgetExceeded
  std::optional<std::string> stream_error;
  bool over_limit = false;  // an event line passed kRunKeptLimit or the budget; the worker's run was stopped
  bool abandoned = false;   // the caller gave the run up; the worker's run was stopped
};

// What a run's caller hears of the worker's stream, and how it gives the run up.
struct WorkerRunHooks {
  // Once, when a 2xx head has arrived.
  std::function<void()> on_accepted;
  // Each line of the stream, in order (line feed removed, not decoded); false ends the reading.
  std::function<bool(std::string_view line)> on_line;
  // After the lines of each piece read; false ends the reading.
  std::function<bool()> on_piece_end;
  // Asked about once a second and after each piece, before the head as after it: true once nobody waits for the
  // run. The worker's run is then stopped and the call ends.
  std::function<bool()> abandoned;
  // The run's part of the output budget, where the caller counts what it keeps; none: a part of the call's own.
  RunOutputShare* share = nullptr;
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

// As post_worker_run, with the stream's lines as they are and the hooks above. The reading's buffer is counted in
// the share (the caller's share: the caller counts what it keeps; a share of the call's own: the longest line as
// well); a run that passes the budget ends as one past kRunKeptLimit does, with kRunOutputBudgetExceeded.
std::expected<WorkerRunEnd, std::string> post_worker_run_lines(WorkerState& state, const nlohmann::json& body,
                                                               const WorkerRunHooks& hooks);

// Pure. Whole milliseconds of a steady-clock span (seconds × 1000 + nanoseconds ÷ 1,000,000).
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace corvane
