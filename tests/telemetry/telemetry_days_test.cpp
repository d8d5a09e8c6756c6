// The due test, the window and the rows, with dates given, never the clock.

#include "telemetry/telemetry_days.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/json/json.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
// Yesterday is therefore 2025-03-09, the day on which the windows in the table below end.
constexpr Day kToday{year(2025), March, day(10)};

// A summary flow whose runs all succeeded, at 1000 ms a run: 4 runs give ok 4 and 4000 ms. The
// name is filled in so that the exact comparisons below would show it if it reached a row.
WorkerSummaryFlow flow(std::optional<std::string> id, std::uint32_t runs, std::vector<WorkerSummaryError> errors = {}) {
  return WorkerSummaryFlow{std::move(id), "name is never sent", runs, runs, 0, 0, runs * 1000ull, std::move(errors)};
}

// The window ends yesterday and starts one day before the last sent day, but no more than seven
// days back. Last sent 2025-03-08 gives 03-07 to 03-09, three days; no last day gives 03-03 to
// 03-09, seven.
TEST(TelemetryWindow, DueTestAndWindowForEachLastSentDay) {
  struct Case {
    std::optional<std::string> last;
    bool due;
    const char* first;
    int days;
  };
  // The due test and the window treat odd text differently. The due results follow text order
  // against "2025-03-09": "" sorts before it and is due, "abc" and "2025-3-8" sort after it and
  // are not. The window goes by the parsed date and falls back to the full seven days when there
  // is none.
  const Case cases[] = {
      {std::nullopt, true, "2025-03-03", 7},
      {"2025-03-08", true, "2025-03-07", 3},   // the day before yesterday
      {"2025-03-09", false, "2025-03-08", 2},  // yesterday
      {"2025-02-28", true, "2025-03-03", 7},   // ten days ago: the older days are lost
      {"2025-03-20", false, "2025-03-19", 0},  // the clock went back
      {"", true, "2025-03-03", 7},
      {"abc", false, "2025-03-03", 7},
      {"2025-3-8", false, "2025-03-07", 3},  // reads as a date, but sorts after yesterday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last.value_or("(none)"));
    EXPECT_EQ(is_telemetry_due(c.last, kToday), c.due);
    auto [first, last] = telemetry_window(c.last, kToday);
    EXPECT_EQ(format_day(first), c.first);
    EXPECT_EQ(format_day(last), "2025-03-09");
    // Building an upload from no summary days counts the days of the window. For 2025-03-20 the
    // start, 03-19, lies after the end, 03-09, and the result must be no days at all.
    auto upload = build_telemetry_days(first, last, {}, {}, {}, "d", "1.2.3", "", "linux", "x86_64");
    EXPECT_EQ(upload.days.size(), static_cast<std::size_t>(c.days));
  }
  // Across a month and a year end, by calendar.
  auto [first, last] = telemetry_window(std::nullopt, Day{year(2025), January, day(3)});
  // Seven days ending on 2 January: five in December, from the 27th, and two in January.
  EXPECT_EQ(format_day(first), "2024-12-27");
  EXPECT_EQ(format_day(last), "2025-01-02");
  EXPECT_EQ(parse_day("2025-02-29"), std::nullopt);
}

// A flow in both lists counts as store. An id in neither list, or no id, goes into the custom row;
// matching is case-sensitive, so "Builtin-A" is custom too. That row sums 1 + 2 + 1 = 4 runs. Its
// errors merge by kind and node type with the node id dropped, so the timeouts on n1 and n9 become
// one entry of 2 + 3 = 5. The two "shop" entries stay separate rows.
TEST(TelemetryRows, StoreThenBundledRowsAndOneMergedCustomRowLast) {
  const std::set<std::string> bundled{"builtin-a", "both"};
  const std::map<std::string, std::string> store{{"both", "1.2.0"}, {"shop", "2.0.0"}};
  auto rows = build_telemetry_flow_rows(
      {
          flow("mine", 1, {{"timeout", "click", "n1", 2}}),
          flow("both", 4, {{"selector", "click", "n7", 1}}),
          flow(std::nullopt, 2, {{"timeout", "click", "n9", 3}, {"timeout", std::nullopt, "n2", 1}}),
          flow("builtin-a", 3),
          flow("Builtin-A", 1),
          flow("shop", 5),
          flow("shop", 6),
      },
      bundled, store);
  // Both sides are parsed, so the order of keys does not matter here, while the order of rows
  // still does.
  auto as_json = nlohmann::json::parse(json::write(rows));
  EXPECT_EQ(as_json, nlohmann::json::parse(R"([
    {"flow":"both","kind":"store","flow_version":"1.2.0","runs":4,"ok":4,"failed":0,"cancelled":0,
     "total_duration_ms":4000,"errors":[{"error_kind":"selector","node_type":"click","node_id":"n7","count":1}]},
    {"flow":"builtin-a","kind":"bundled","flow_version":null,"runs":3,"ok":3,"failed":0,"cancelled":0,
     "total_duration_ms":3000,"errors":[]},
    {"flow":"shop","kind":"store","flow_version":"2.0.0","runs":5,"ok":5,"failed":0,"cancelled":0,
     "total_duration_ms":5000,"errors":[]},
    {"flow":"shop","kind":"store","flow_version":"2.0.0","runs":6,"ok":6,"failed":0,"cancelled":0,
     "total_duration_ms":6000,"errors":[]},
    {"flow":"custom","kind":"custom","flow_version":null,"runs":4,"ok":4,"failed":0,"cancelled":0,
     "total_duration_ms":4000,"errors":[
       {"error_kind":"timeout","node_type":"click","node_id":null,"count":5},
       {"error_kind":"timeout","node_type":null,"node_id":null,"count":1}]}])"));
}

TEST(TelemetryRows, CapsKeepTheLargestStably) {
  // 25 distinct custom errors: the 20 largest counts, highest first, ties in order of first appearance.
  std::vector<WorkerSummaryError> errors;
  // Counts run 0 to 4, five errors of each. Those with 4 are kinds 4, 9, 14, 19 and 24, which fill
  // places 0 to 4; the last place goes to kind21, the fifth with count 1, and the zeros are
  // dropped.
  for (std::uint32_t i = 0; i < 25; ++i) errors.push_back({"kind" + std::to_string(i), std::nullopt, "n", i % 5});
  auto custom = build_telemetry_flow_rows({flow("x", 1, errors)}, {}, {}).back();
  ASSERT_EQ(custom.errors.size(), 20u);
  EXPECT_EQ(custom.errors.front().error_kind, "kind4");
  EXPECT_EQ(custom.errors[4].error_kind, "kind24");
  EXPECT_EQ(custom.errors.back().error_kind, "kind21");
  // At the limit nothing is sorted: by count, kind9 would stand second instead of kind1.
  errors.resize(20);
  EXPECT_EQ(build_telemetry_flow_rows({flow("x", 1, errors)}, {}, {}).back().errors[1].error_kind, "kind1")
      << "exactly 20 keep their order";

  // 250 built-in flows: the 200 with the most runs, ties in the worker's order.
  std::set<std::string> bundled;
  // Each run count from 0 to 9 occurs 25 times. The custom row with 100 runs comes first, counts 9
  // down to 3 take 175 places, and the remaining 24 go to flows with 2 runs.
  std::vector<WorkerSummaryFlow> many;
  for (int i = 0; i < 250; ++i) {
    bundled.insert("f" + std::to_string(i));
    many.push_back(flow("f" + std::to_string(i), static_cast<std::uint32_t>(i % 10)));
  }
  many.push_back(flow("custom-one", 100));
  auto rows = build_telemetry_flow_rows(many, bundled, {});
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].flow, "custom");
  EXPECT_EQ(rows[1].flow, "f9");
  EXPECT_EQ(rows[2].flow, "f19");
  EXPECT_EQ(rows.back().runs, 2u);
  // 199 flows and the custom row make exactly 200, so f0 stays first although it has no runs.
  many.resize(199);
  many.push_back(flow("custom-one", 0));
  rows = build_telemetry_flow_rows(many, bundled, {});
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].flow, "f0");
  EXPECT_EQ(rows.back().flow, "custom") << "200 rows: the worker's order, custom last";
}

TEST(TelemetryRows, CustomSumsSaturate) {
  // One below the maximum, so adding two of them overflows; a wrapping sum would give the maximum
  // less 3.
  constexpr auto big = std::numeric_limits<std::uint32_t>::max() - 1;
  WorkerSummaryFlow a{std::nullopt,
                      std::nullopt,
                      big,
                      big,
                      big,
                      big,
                      std::numeric_limits<std::uint64_t>::max() - 1,
                      {{"e", std::nullopt, std::nullopt, big}}};
  auto row = build_telemetry_flow_rows({a, a}, {}, {}).back();
  EXPECT_EQ(row.runs, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(row.cancelled, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(row.total_duration_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(row.errors[0].count, std::numeric_limits<std::uint32_t>::max());
}

TEST(TelemetryUpload, OneRowPerWindowDayOldestFirstWithTheLaterDuplicateAndNothingOutside) {
  // For 2025-03-08 the second entry replaces the first, giving 2 runs and not 3. Today, 03-01 and
  // the day in another format match no day of the window and are dropped, while 03-07 and 03-09
  // get empty flow lists.
  std::vector<WorkerSummaryDay> days{
      {"2025-03-10", {flow("x", 9)}},  // today
      {"2025-03-08", {flow("x", 1)}}, {"2025-03-08", {flow("x", 2)}},
      {"2025-03-01", {flow("x", 3)}}, {"8/3/2025", {flow("x", 4)}},
  };
  auto upload = build_telemetry_days(Day{year(2025), March, day(7)}, Day{year(2025), March, day(9)}, days, {}, {},
                                     "dev", "1.2.3", "w1", "linux", "x86_64");
  // Compared as text, so the order of the keys is checked as well.
  EXPECT_EQ(json::write(upload),
            R"({"schema":1,"device_id":"dev","app_version":"1.2.3","worker_version":"w1","os":"linux",)"
            R"("arch":"x86_64","days":[{"day":"2025-03-07","flows":[]},{"day":"2025-03-08","flows":[{"flow":)"
            R"("custom","kind":"custom","flow_version":null,"runs":2,"ok":2,"failed":0,"cancelled":0,)"
            R"("total_duration_ms":2000,"errors":[]}]},{"day":"2025-03-09","flows":[]}]})");
}

}  // namespace
}  // namespace corvane
