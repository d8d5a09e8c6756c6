#pragma once
// The worker's status for the window and the worker's usage summary read by the telemetry task.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

inline constexpr const char* kWorkerRunningMessage = "Worker is running";
inline constexpr const char* kWorkerNotRunningMessage = "Worker is not running";

// Reply of worker_status.
struct WorkerStatusInfo {
  bool ok = false;
  std::string message;
};

// {"ok": ok, "message": the matching text}
WorkerStatusInfo make_worker_status_info(bool ok);

// The version from GET "/worker-status".
struct WorkerStatusVersion {
  std::optional<std::string> version;
};

struct WorkerSummaryError {
  std::string error_kind;
  std::optional<std::string> node_type;
  std::optional<std::string> node_id;
  std::uint32_t count = 0;
};

struct WorkerSummaryFlow {
  std::optional<std::string> flow_id;
  std::optional<std::string> flow_name;
  std::uint32_t runs = 0;
  std::uint32_t ok = 0;
  std::uint32_t failed = 0;
  std::uint32_t cancelled = 0;
  std::uint64_t total_duration_ms = 0;
  std::vector<WorkerSummaryError> errors;
};

struct WorkerSummaryDay {
  std::string day;
  std::vector<WorkerSummaryFlow> flows;
};

// The reply of GET "/runner/usage/summary".
struct WorkerSummaryResponse {
  std::vector<WorkerSummaryDay> days;
};

}  // namespace corvane

CORVANE_RECORD(WorkerStatusInfo)
CORVANE_RECORD(WorkerStatusVersion)
CORVANE_RECORD(WorkerSummaryError)
CORVANE_RECORD(WorkerSummaryFlow)
CORVANE_RECORD(WorkerSummaryDay)
CORVANE_RECORD(WorkerSummaryResponse)
