#pragma once
// The filter every report passes before it is sent, with the process-wide switch and counter it reads.

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {

inline constexpr std::uint32_t kCrashReportRunLimit = 20;
inline constexpr const char* kCrashReportEnvironment = "production";

// Starts off; set by init_crash_reporter and by the switch command. Lock-free, read from signal handlers.
extern std::atomic<bool> crash_report_enabled_flag;
// Reports seen while the flag was on, over the whole run; never reset.
extern std::atomic<std::uint32_t> crash_report_event_count;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

// Any thread. "corvane-app@" and the application's version, formed once.
const std::string& crash_report_release();

// Any thread, async-signal-safe. The switch and the run limit: false when the flag is off (not counted) or when
// 20 reports already passed the flag (counted all the same).
bool crash_report_admit();

// Any thread; no lock. crash_report_admit, then strips the request to its method and empties extra and
// breadcrumbs. False: drop the event.
bool crash_report_before_send(nlohmann::json& event);

// Any thread. Sets the flag (the switch command's link).
void set_crash_report_enabled_flag(bool enabled);

}  // namespace corvane
