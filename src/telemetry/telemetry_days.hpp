#pragma once
// The pure half of the daily telemetry: the due test, the day window, and the rows of each day.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/telemetry_records.hpp"
#include "types/worker_status_records.hpp"

namespace corvane {

inline constexpr std::size_t kTelemetryMaxRows = 200;
inline constexpr std::size_t kTelemetryMaxCustomErrors = 20;
inline constexpr int kTelemetryWindowDays = 7;

using Day = std::chrono::year_month_day;

// Pure. "%Y-%m-%d", zero-padded.
std::string format_day(Day day);
// Pure. A valid date in "%Y-%m-%d" form, else none.
std::optional<Day> parse_day(std::string_view text);
Day add_days(Day day, int days);

// Pure. Due without a last day, or when its text sorts byte-wise before yesterday's.
bool is_telemetry_due(const std::optional<std::string>& last_sent_day, Day today);

// Pure. First day: today - 7, or the later of that and the day before a last day that reads as a date; last day:
// yesterday.
std::pair<Day, Day> telemetry_window(const std::optional<std::string>& last_sent_day, Day today);

// Pure. Store rows (a manifest slug), then built-in rows, in the worker's order; custom flows merged into one
// "custom" row (errors merged by kind and node type, node id null, at most 20 by count), appended last; more than
// 200 rows keep the 200 with the most runs. Sums saturate.
std::vector<TelemetryFlowRow> build_telemetry_flow_rows(const std::vector<WorkerSummaryFlow>& flows,
                                                        const std::set<std::string>& bundled_ids,
                                                        const std::map<std::string, std::string>& store_versions);

// Pure. One day row for each day of the window, oldest first, from the summary's days (a later duplicate wins;
// days outside the window dropped).
TelemetryUpload build_telemetry_days(Day first, Day last, const std::vector<WorkerSummaryDay>& days,
                                     const std::set<std::string>& bundled_ids,
                                     const std::map<std::string, std::string>& store_versions, std::string device_id,
                                     std::string app_version, std::string worker_version, std::string os,
                                     std::string arch);

}  // namespace corvane
