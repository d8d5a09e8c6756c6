// Restoring the stored queue at start-up, and the counter seeded from the restored ids.
#include "queue/queue_restore.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "queue/queue_tasks.hpp"
#include "state/build_state.hpp"
#include "state/queue_task_ids.hpp"

namespace corvane {
namespace {

using queue::restore_queue_tasks;

// Builds a record with padded texts, CR LF and every outcome field set, so that the tests can tell
// what a restore trims, keeps or clears.
QueueTaskRecord stored(std::string id, std::string status, std::size_t logs = 0) {
  QueueTaskRecord t;
  t.id = std::move(id);
  t.workflow_id = " browser_automation ";
  t.workflow_name = " Browser ";
  t.input_text = "a\r\nb";
  t.status = std::move(status);
  t.created_at = 5;
  t.updated_at = 6;
  t.started_at = 7;
  t.finished_at = 8;
  t.error = " boom ";
  t.result = nlohmann::json{{"x", 1}};
  for (std::size_t i = 0; i < logs; ++i) t.logs.push_back({i, "info", "x", "line " + std::to_string(i)});
  return t;
}

// Only running and stopping tasks count as interrupted: their times, error and result are cleared
// and a "restored" line is added, so 3 lines become 4 while 120 stay 120. An unknown status such
// as "paused" becomes "queued" too, but keeps its outcome. 150 lines are cut to 120 in any status.
TEST(QueueRestore, StatusesAndInterruptedTasks) {
  struct Case {
    std::string status;
    std::size_t logs;
    std::string after;
    std::size_t logs_after;
    bool cleared;
  };
  std::vector<Case> cases{
      {" RUNNING ", 3, "queued", 4, true},     {"stopping", 120, "queued", 120, true},
      {"Completed", 2, "completed", 2, false}, {"pending", 0, "pending", 0, false},
      {"paused", 1, "queued", 1, false},       {"", 0, "queued", 0, false},
      {"error", 150, "error", 120, false},
  };
  for (const auto& c : cases) {
    // The status is trimmed and compared without regard to case, which is how " RUNNING " is
    // recognised.
    auto out = restore_queue_tasks({stored("qt-1-1", c.status, c.logs)});
    ASSERT_EQ(out.size(), 1u);
    const auto& t = out[0];
    EXPECT_EQ(t.status, c.after) << c.status;
    EXPECT_EQ(t.logs.size(), c.logs_after) << c.status;
    EXPECT_EQ(t.workflow_id, "browser_automation");
    EXPECT_EQ(t.input_text, "a\nb");
    // The stored value 6 is replaced by the current time; the minute of slack allows for a slow
    // run.
    EXPECT_GE(t.updated_at, now_unix_ms() - 60000);
    EXPECT_EQ(t.created_at, 5u);
    if (c.cleared) {
      EXPECT_FALSE(t.started_at || t.finished_at || t.error || t.result) << c.status;
      EXPECT_EQ(t.detail, "Task was restored after app restart and returned to queue.");
      EXPECT_EQ(t.logs.back().stage, "restored");
      EXPECT_EQ(t.logs.back().level, "info");
    } else {
      EXPECT_EQ(t.error, "boom") << c.status;
      EXPECT_TRUE(t.result && t.started_at) << c.status;
    }
  }
}

TEST(QueueRestore, ProfilesIdsAndTimes) {
  auto t = stored("  ", "queued");
  // The list trims to a single "a", and the separate profile_id "b" is added after it, giving a,
  // b.
  t.profile_ids = {" a ", "a", ""};
  t.profile_id = "b";
  // The blank name is dropped and the rest is cut to the number of ids, so "C" goes.
  t.profile_names = {"A", "  ", "B", "C"};
  // A missing creation time is taken from updated_at, which stays as stored because it lies ahead
  // of the clock. The blank id is then built from the same number.
  t.created_at = 0;
  t.updated_at = now_unix_ms() + 10'000'000;
  t.save_dir = " ../x ";
  t.style_hint = "  ";
  auto out = restore_queue_tasks({t, stored("", "queued")});
  const auto& r = out[0];
  EXPECT_EQ(r.profile_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.profile_id, "a");
  EXPECT_EQ(r.profile_names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r.profile_name, "A");
  EXPECT_EQ(r.created_at, t.updated_at);
  EXPECT_EQ(r.updated_at, t.updated_at);
  EXPECT_EQ(r.id, "qt-" + std::to_string(t.updated_at));
  // A restore only trims the folder; the refusal of ".." belongs to building a new task.
  EXPECT_EQ(r.save_dir, "../x");
  EXPECT_FALSE(r.style_hint);
  // Names without ids are dropped; a lone profileName fills in for empty names.
  auto names = stored("qt-2", "queued");
  names.profile_name = " Solo ";
  names.profile_ids = {"s"};
  EXPECT_EQ(restore_queue_tasks({names})[0].profile_names, std::vector<std::string>{"Solo"});
  names.profile_ids = {};
  EXPECT_TRUE(restore_queue_tasks({names})[0].profile_names.empty());
  // The counter continues after the restored ids.
  EXPECT_EQ(next_queue_task_number({"qt-5-7", "qt-6-3"}), 8u);
  EXPECT_EQ(next_queue_task_number({}), 1u);
  EXPECT_EQ(next_queue_task_number({r.id}), t.updated_at + 1);
}

}  // namespace
}  // namespace corvane
