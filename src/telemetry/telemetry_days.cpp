/*
 * Works out which days of usage are still to be reported and shapes the worker's per-day summaries
 * into one upload. is_telemetry_due and telemetry_window both start from the last sent day; the
 * window's two ends then go to build_telemetry_days, which hands each day's flows to
 * build_telemetry_flow_rows. Ids of store and bundled flows are kept there, while other flows are
 * summed into one row without their ids. Nothing is stored between calls and the clock is not
 * read: today is a parameter.
 */
#include "telemetry/telemetry_days.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvane {
namespace {

template <class T>
void add_saturating(T& total, T more) {
  // Compares with the room left before adding, because an unsigned sum would wrap. With a 32-bit
  // total of 4294967290 and 10 more, the room is 5, so the total stops at 4294967295.
  total = more > std::numeric_limits<T>::max() - total ? std::numeric_limits<T>::max() : total + more;
}

// The flow must have an id, since it is dereferenced without a test here; the caller tests it
// first. Node ids are kept, unlike in the merged custom row.
TelemetryFlowRow row_of(const WorkerSummaryFlow& flow, std::string kind, std::optional<std::string> version) {
  TelemetryFlowRow row{*flow.flow_id, std::move(kind), std::move(version),     flow.runs, flow.ok,
                       flow.failed,   flow.cancelled,  flow.total_duration_ms, {}};
  for (const auto& e : flow.errors) row.errors.push_back({e.error_kind, e.node_type, e.node_id, e.count});
  return row;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string format_day(Day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

std::optional<Day> parse_day(std::string_view text) {
  auto first = text.find('-');
  auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto y = text.substr(0, first), m = text.substr(first + 1, second - first - 1), d = text.substr(second + 1);
  // Signs, blanks and empty parts fail the digit test, and the lengths are bounded, so std::stoi
  // and std::stoul below cannot throw. Padding is not required: "2024-3-5" reads as 2024-03-05.
  if (!all_digits(y) || y.size() > 6 || !all_digits(m) || m.size() > 2 || !all_digits(d) || d.size() > 2) {
    return std::nullopt;
  }
  Day day{std::chrono::year(std::stoi(std::string(y))), std::chrono::month(std::stoul(std::string(m))),
          std::chrono::day(std::stoul(std::string(d)))};
  // Digits alone do not make a date: 2023-02-29 gets this far and is turned down here.
  if (!day.ok()) return std::nullopt;
  return day;
}

// year_month_day has no day arithmetic, so the sum is made on sys_days, which carries over month
// ends: 2024-03-01 with -1 gives 2024-02-29.
Day add_days(Day day, int days) { return Day{std::chrono::sys_days(day) + std::chrono::days(days)}; }

bool is_telemetry_due(const std::optional<std::string>& last_sent_day, Day today) {
  if (!last_sent_day) return true;
  // Zero-padded dates sort as text in date order. If today is 2024-05-10, a last day of 2024-05-08
  // is due and 2024-05-09 is not.
  return *last_sent_day < format_day(add_days(today, -1));
}

std::pair<Day, Day> telemetry_window(const std::optional<std::string>& last_sent_day, Day today) {
  Day first = add_days(today, -kTelemetryWindowDays);
  if (last_sent_day) {
    if (auto last = parse_day(*last_sent_day)) {
      Day before = add_days(*last, -1);
      // Starting one day before the last sent day sends that day and the one before it again. For
      // today 2024-05-10 and last 2024-05-08 the window is 05-07 to 05-09; with last 2024-04-01 it
      // stays at 05-03 to 05-09.
      if (std::chrono::sys_days(before) > std::chrono::sys_days(first)) first = before;
    }
  }
  return {first, add_days(today, -1)};
}

std::vector<TelemetryFlowRow> build_telemetry_flow_rows(const std::vector<WorkerSummaryFlow>& flows,
                                                        const std::set<std::string>& bundled_ids,
                                                        const std::map<std::string, std::string>& store_versions) {
  std::vector<TelemetryFlowRow> rows;
  std::optional<TelemetryFlowRow> custom;
  for (const auto& flow : flows) {
    if (flow.flow_id) {
      // The store is looked up first, so an id that is in both collections gives a store row with
      // its version.
      if (auto store = store_versions.find(*flow.flow_id); store != store_versions.end()) {
        rows.push_back(row_of(flow, "store", store->second));
        continue;
      }
      if (bundled_ids.contains(*flow.flow_id)) {
        rows.push_back(row_of(flow, "bundled", std::nullopt));
        continue;
      }
    }
    // Flows without an id, or with one in neither collection, arrive here. The row is made on the
    // first of them, so a day without custom flows gets no custom row.
    if (!custom) custom = TelemetryFlowRow{"custom", "custom", std::nullopt, 0, 0, 0, 0, 0, {}};
    add_saturating(custom->runs, flow.runs);
    add_saturating(custom->ok, flow.ok);
    add_saturating(custom->failed, flow.failed);
    add_saturating(custom->cancelled, flow.cancelled);
    add_saturating(custom->total_duration_ms, flow.total_duration_ms);
    for (const auto& error : flow.errors) {
      // Two absent node types compare equal, so such errors of one kind merge as well.
      auto same = std::find_if(custom->errors.begin(), custom->errors.end(), [&](const TelemetryErrorRow& row) {
        return row.error_kind == error.error_kind && row.node_type == error.node_type;
      });
      if (same != custom->errors.end()) {
        add_saturating(same->count, error.count);
      } else {
        custom->errors.push_back({error.error_kind, error.node_type, std::nullopt, error.count});
      }
    }
  }
  if (custom) {
    if (custom->errors.size() > kTelemetryMaxCustomErrors) {
      // Sorted only when over the limit; otherwise first-seen order stays. The stable sort keeps
      // that order among equal counts too.
      std::stable_sort(custom->errors.begin(), custom->errors.end(),
                       [](const TelemetryErrorRow& a, const TelemetryErrorRow& b) { return a.count > b.count; });
      custom->errors.resize(kTelemetryMaxCustomErrors);
    }
    rows.push_back(std::move(*custom));
  }
  if (rows.size() > kTelemetryMaxRows) {
    // The custom row competes here like the others and may be cut or leave the last place.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TelemetryFlowRow& a, const TelemetryFlowRow& b) { return a.runs > b.runs; });
    rows.resize(kTelemetryMaxRows);
  }
  return rows;
}

TelemetryUpload build_telemetry_days(Day first, Day last, const std::vector<WorkerSummaryDay>& days,
                                     const std::set<std::string>& bundled_ids,
                                     const std::map<std::string, std::string>& store_versions, std::string device_id,
                                     std::string app_version, std::string worker_version, std::string os,
                                     std::string arch) {
  // Holds pointers into `days`, which stay valid because the caller's vector is not changed during
  // this call.
  std::map<std::string, const std::vector<WorkerSummaryFlow>*> by_day;
  for (const auto& day : days) by_day[day.day] = &day.flows;
  TelemetryUpload upload{
      1, std::move(device_id), std::move(app_version), std::move(worker_version), std::move(os), std::move(arch), {}};
  // Both ends are included. A day the worker did not report still gets a row, with no flows; a
  // first day after the last gives no rows.
  for (auto day = std::chrono::sys_days(first); day <= std::chrono::sys_days(last); day += std::chrono::days(1)) {
    TelemetryDay row{format_day(Day{day}), {}};
    if (auto found = by_day.find(row.day); found != by_day.end()) {
      row.flows = build_telemetry_flow_rows(*found->second, bundled_ids, store_versions);
      by_day.erase(found);
    }
    upload.days.push_back(std::move(row));
  }
  return upload;
}

}  // namespace corvane
