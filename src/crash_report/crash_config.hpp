#pragma once
// The start-up fetch of the crash-report address from the management server, kept for the next start.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct WorkerState;

inline constexpr const char* kCrashConfigPath = "/api/config/crash-reporting";
inline constexpr std::chrono::seconds kCrashConfigTimeout{10};

// Pure. None when the body is not a ConfigResponse (whatever the status); else the new address: the `dsn` text
// as received when it is not blank, else none.
std::optional<std::optional<std::string>> read_crash_config_reply(std::string_view body);

// Any thread; blocks on the settings save. Replaces the kept address when it differs byte for byte, then saves
// (a failed save is ignored). Answers whether it changed.
bool keep_crash_dsn(WorkerState& state, const std::optional<std::string>& address);

// Any thread; blocks for one request. One try, no retry; every failure leaves the kept address as it was.
void fetch_crash_reporting_config(WorkerState& state);

// Any thread; returns at once. fetch_crash_reporting_config on a thread of its own.
void fetch_crash_reporting_config_task(std::shared_ptr<WorkerState> state);

}  // namespace corvane
