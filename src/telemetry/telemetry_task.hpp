#pragma once
// The daily telemetry task: once the worker guard has answered, one pass at once and one 6 hours after the end of
// each pass, for the life of the process.

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "telemetry/telemetry_days.hpp"

namespace corvane {

struct WorkerState;

inline constexpr std::chrono::seconds kTelemetryInterval{21'600};
inline constexpr std::chrono::seconds kTelemetryCallTimeout{10};
inline constexpr const char* kTelemetryUploadPath = "/api/telemetry/daily";
inline constexpr const char* kTelemetryOs = "linux";
#if defined(__x86_64__)
inline constexpr const char* kTelemetryArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kTelemetryArch = "aarch64";
#else
inline constexpr const char* kTelemetryArch = "unknown";
#endif

enum class TelemetryPass { switched_off, no_device_id, not_due, no_summary, refused, sent };

// Any thread; blocks on listing the folder. The names without ".json" of the built-in flows folder's entries.
std::set<std::string> collect_bundled_flow_ids(const WorkerState& state);

// Any thread; blocks for up to three requests of 10 s each and the settings save. One pass with `today` as the
// local date; an accepted upload sets the last sent day to yesterday and saves.
TelemetryPass run_telemetry_pass(WorkerState& state, Day today);

// Any thread. Today in the machine's local time zone.
Day local_today();

// Any thread; returns at once. The task on a thread of its own: the worker guard once, then the passes.
void send_daily_telemetry(std::shared_ptr<WorkerState> state);

}  // namespace corvane
