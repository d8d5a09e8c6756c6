/*
 * Plain data for one upload, nested as upload, days, flow rows and error rows, which
 * build_telemetry_days fills from the worker's summary.
 */
#pragma once
// The records of the daily upload, written as compact JSON in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

struct TelemetryErrorRow {
  std::string error_kind;
  std::optional<std::string> node_type;
  std::optional<std::string> node_id;
  std::uint32_t count = 0;
  bool operator==(const TelemetryErrorRow&) const = default;
};

// Filled by position in telemetry_days.cpp, so swapping two counters of the same type here would
// mix up their values without a compile error.
struct TelemetryFlowRow {
  // The flow's id, or the literal "custom" for the merged row.
  std::string flow;
  std::string kind;  // "store", "bundled" or "custom"
  // Set for store rows only, from the installed version.
  std::optional<std::string> flow_version;
  std::uint32_t runs = 0;
  std::uint32_t ok = 0;
  std::uint32_t failed = 0;
  std::uint32_t cancelled = 0;
  std::uint64_t total_duration_ms = 0;
  std::vector<TelemetryErrorRow> errors;
  bool operator==(const TelemetryFlowRow&) const = default;
};

struct TelemetryDay {
  std::string day;
  std::vector<TelemetryFlowRow> flows;
};

struct TelemetryUpload {
  std::uint32_t schema = 1;
  std::string device_id;
  std::string app_version;
  std::string worker_version;
  std::string os;
  std::string arch;
  std::vector<TelemetryDay> days;
};

}  // namespace corvane

CORVANE_RECORD(TelemetryErrorRow)
CORVANE_RECORD(TelemetryFlowRow)
CORVANE_RECORD(TelemetryDay)
CORVANE_RECORD(TelemetryUpload)
