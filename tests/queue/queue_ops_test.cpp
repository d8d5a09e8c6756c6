// Building, editing, stopping and retrying queue tasks, the start of the next task, the busy set and the
// active-run registry, over a state whose settings file lives in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "queue/queue_events.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_tasks.hpp"
#include "queue_fixture.hpp"
#include "state/settings_file.hpp"
#include "types/json/json.hpp"
#include "workflows/active_runs.hpp"

namespace corvane {
namespace {

using testing::QueueFixture;
using testing::request;
using namespace corvane::queue;

// Each test gets a fresh fixture, so the task counter, the queue and the settings file start anew.
class QueueOps : public ::testing::Test {
 protected:
  WorkerState& state() { return fixture_.state(); }
  QueueTaskRecord add(SaveQueueTaskRequest r) {
    auto task = insert_queue_task(state(), std::move(r));
    EXPECT_TRUE(task) << task.error();
    return *task;
  }
  // Writes the status straight into the record, with no log line, time stamp or save, so a test
  // can reach any status without running a task. An unknown id changes nothing.
  void set_status(const std::string& id, const std::string& status) {
    for (auto& t : **state().queue_tasks.lock("x")) {
      if (t.id == id) t.status = status;
    }
  }
  QueueFixture fixture_;
};

// Holds each settings write between its durable text and its rename until released, and counts the writes.
class HeldWrites {
 public:
  HeldWrites() {
    // The hook runs inside the save and blocks it there. Waiting on the condition variable frees
    // mutex_, so wait_for_writes, release and writes can still be called while a write is held.
    set_settings_commit_hook_for_test([this] {
      std::unique_lock held(mutex_);
      ++writes_;
      changed_.notify_all();
      changed_.wait(held, [this] { return open_; });
    });
  }
  // Removes the hook because it captures this. A test must release and join its savers before this
  // object goes.
  ~HeldWrites() { set_settings_commit_hook_for_test({}); }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;
  void wait_for_writes(int n) {
    std::unique_lock held(mutex_);
    // Compares with >= because further writes may have been counted before the waiter gets to run.
    changed_.wait(held, [&] { return writes_ >= n; });
  }
  void release() {
    std::lock_guard held(mutex_);
    // The gate stays open from here on, so later writes are counted but pass without stopping.
    open_ = true;
    changed_.notify_all();
  }
  int writes() {
    std::lock_guard held(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writes_ = 0;
  bool open_ = false;
};

// How many saves wait for the settings file's next write.
long waiting_saves(WorkerState& state) {
  // Every waiting save shares ownership of the next write, and pending_saves holds one reference
  // itself. With five waiters the use count is 6, and 6 - 1 = 5; with no next write the answer is
  // 0.
  std::lock_guard held(state.pending_saves.mutex);
  return state.pending_saves.next ? state.pending_saves.next.use_count() - 1 : 0;
}

// The first add is caught in its own write, and the five that follow must then gather behind it.
// That makes two writes for six tasks, and no add may return before the write that holds its task
// is done.
TEST_F(QueueOps, AddsAreAnsweredOnceOnDiskAndAddsMeanwhileShareOneWrite) {
  constexpr int kLater = 5;
  HeldWrites held;
  std::atomic<int> answered{0};
  std::vector<std::thread> adders;
  adders.emplace_back([&] {
    EXPECT_TRUE(insert_queue_task(state(), request("browser_automation", "first")));
    answered.fetch_add(1);
  });
  // The later adds may start only once the first write is under way; otherwise they could join
  // that write and the count of two would not hold.
  held.wait_for_writes(1);
  EXPECT_EQ(answered.load(), 0) << "the add is not answered before its save is in place";
  for (int i = 0; i < kLater; ++i) {
    adders.emplace_back([&, i] {
      EXPECT_TRUE(insert_queue_task(state(), request("browser_automation", "later " + std::to_string(i))));
      answered.fetch_add(1);
    });
  }
  while (waiting_saves(state()) < kLater) std::this_thread::yield();
  // All five later adds are known to be waiting here, so a zero shows that neither group was
  // answered early.
  EXPECT_EQ(answered.load(), 0);
  held.release();
  for (auto& adder : adders) adder.join();

  EXPECT_EQ(answered.load(), kLater + 1);
  EXPECT_EQ(held.writes(), 2) << "the adds that waited together are answered by one write";
  // Reads the file back instead of the memory state, since an answered add promises that the task
  // is stored.
  auto stored = read_settings_file(state().settings_path);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->queue_tasks.size(), static_cast<std::size_t>(kLater + 1)) << "every answered add is on disk";
}

// Each case breaks one rule of the build, and its exact text tells which check refused it. A
// refused request must leave the queue empty.
TEST_F(QueueOps, BuildRefusesInOrder) {
  struct Case {
    SaveQueueTaskRequest r;
    std::string error;
  };
  // "p1" exists and "nope" does not, so the error has to name the id that is missing rather than
  // the first in the list.
  auto bad_profile = request("browser_automation", "x", {"p1", "nope"});
  auto traversal = request("browser_automation", "x");
  // The ".." stands as a path part of its own here; a name such as "a..b" is accepted in the next
  // test.
  traversal.save_dir = " out/../etc ";
  std::vector<Case> cases{
      {request("   ", "x"), "Workflow is required."},
      {request("whisk_generate_image", "\r\n  \r\n"), "Input cannot be empty for this workflow."},
      {bad_profile, "Profile not found: nope"},
      {traversal, "Path must not contain '..' (directory traversal not allowed)"},
  };
  for (auto& c : cases) {
    auto built = insert_queue_task(state(), c.r);
    ASSERT_FALSE(built) << c.error;
    EXPECT_EQ(built.error(), c.error);
  }
  // This is the fifth refused build. The first number is 1, so after five spent numbers the
  // counter stands at 6.
  EXPECT_FALSE(insert_queue_task(state(), request("no_such_workflow", "x")));
  EXPECT_TRUE((**state().queue_tasks.lock("x")).empty());
  // Refused builds still spend their numbers.
  EXPECT_EQ(state().queue_task_counter.load(), 6u);
}

TEST_F(QueueOps, BuildNormalisesTheRequest) {
  // The ids trim to p1, p2, p1, and the repeat is dropped with the first order kept. The input is
  // blank, which this workflow allows although whisk_generate_image refuses it.
  auto r = request(" browser_automation ", "\r\n  \r\n", {" p1 ", "p2", "p1"});
  r.profile_id = "p2";
  r.save_dir = " out/a..b ";
  r.style_hint = "   ";
  auto task = add(r);
  EXPECT_EQ(task.id.rfind("qt-", 0), 0u);
  // The id ends in the task's number, and this is the first task of a fresh state.
  EXPECT_EQ(task.id.substr(task.id.size() - 2), "-1");
  EXPECT_EQ(task.workflow_id, "browser_automation");
  // CR LF becomes LF, but the spaces between the line ends stay: the text is unified, not trimmed.
  EXPECT_EQ(task.input_text, "\n  \n");
  EXPECT_EQ(task.profile_ids, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(task.profile_names, (std::vector<std::string>{"Name p1", "Name p2"}));
  // The single profile id follows the first entry of the list, so the "p2" set on the request
  // gives way.
  EXPECT_EQ(task.profile_id, "p1");
  EXPECT_EQ(task.save_dir, "out/a..b");
  // A hint made of spaces counts as none.
  EXPECT_FALSE(task.style_hint);
  EXPECT_EQ(task.status, "queued");
  EXPECT_EQ(task.detail, "Queued and waiting for scheduler.");
  ASSERT_EQ(task.logs.size(), 1u);
  EXPECT_EQ(task.logs[0].detail, "Task added to queue.");
  EXPECT_EQ(add(request("whisk_generate_image", "a\r\nb\r\n")).input_text, "a\nb\n");
  // The add was saved.
  auto saved = json::parse(*read_file(state().settings_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["queue_tasks"].size(), 2u);
}

// Follows three tasks through edits, refusals, moves and a removal. Only running and stopping
// tasks are closed to edits and deletion.
TEST_F(QueueOps, UpdateDeleteAndMove) {
  auto a = add(request("browser_automation", "a"));
  auto b = add(request("browser_automation", "b"));
  auto c = add(request("browser_automation", "c"));
  set_status(a.id, "completed");
  // A finished task may be edited, and the edit queues it again. It keeps its creation time and
  // its log, to which one line is added.
  auto updated = replace_queue_task(state(), a.id, request("browser_automation", "a2"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->status, "queued");
  EXPECT_EQ(updated->created_at, a.created_at);
  ASSERT_EQ(updated->logs.size(), 2u);
  EXPECT_EQ(updated->logs[1].stage, "updated");
  EXPECT_EQ(updated->logs[1].detail, "Task updated and re-queued.");

  for (const char* status : {"running", "stopping"}) {
    set_status(b.id, status);
    EXPECT_EQ(replace_queue_task(state(), b.id, request("browser_automation", "x")).error(),
              "Cannot edit a running task.");
    EXPECT_EQ(remove_queue_task(state(), b.id).error(), "Cannot delete a running task. Stop it first.");
  }
  // Index 99 is clamped to the end of the list.
  auto moved = reorder_queue_task(state(), b.id, 99);  // a running task may move
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->back().id, b.id);
  moved = reorder_queue_task(state(), c.id, 0);
  EXPECT_EQ(moved->front().id, c.id);
  EXPECT_EQ(reorder_queue_task(state(), "qt-x", 0).error(), "Queue task not found: qt-x");

  // The file is deleted so that its return, or its absence, shows whether the next call saved.
  std::filesystem::remove(state().settings_path);
  EXPECT_EQ(remove_queue_task(state(), "qt-x"), false);
  EXPECT_FALSE(std::filesystem::exists(state().settings_path));  // nothing removed, nothing saved
  EXPECT_EQ(remove_queue_task(state(), c.id), true);
  EXPECT_TRUE(std::filesystem::exists(state().settings_path));
}

TEST_F(QueueOps, LogKeepsTheLast120Lines) {
  auto task = add(request("browser_automation", "a"));
  // The add wrote one line, so 119 more reach the limit of 120 exactly without dropping any.
  for (int i = 0; i < 119; ++i) push_task_log(task, "info", "x", "line " + std::to_string(i));
  ASSERT_EQ(task.logs.size(), 120u);
  push_task_log(task, "warn", "x", "newest");
  EXPECT_EQ(task.logs.size(), 120u);
  EXPECT_EQ(task.logs.front().detail, "line 0");
  EXPECT_EQ(task.logs.back().detail, "newest");
  EXPECT_EQ(task.detail, "newest");
  // An update of a task with 120 lines keeps 120.
  **state().queue_tasks.lock("x") = {task};
  auto updated = replace_queue_task(state(), task.id, request("browser_automation", "b"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->logs.size(), 120u);
  EXPECT_EQ(updated->logs.front().detail, "line 1");
}

// A running task has two outcomes. With a registered run the stop flag is raised and the task
// stays "stopping" until the run ends; without one nobody is left to end it, so it becomes
// "stopped" at once. Finished tasks are answered unchanged.
TEST_F(QueueOps, StopPerStatus) {
  struct Case {
    std::string status;
    bool registered;
    std::string after;
    std::optional<std::string> error;
    std::string detail;
  };
  std::vector<Case> cases{
      {"queued", false, "stopped", "Task stopped before execution.", "Task stopped before execution."},
      {"pending", false, "stopped", "Task stopped before execution.", "Task stopped before execution."},
      {"running", true, "stopping", std::nullopt, "Stop requested for running queue task."},
      {"stopping", true, "stopping", std::nullopt, "Stop requested for running queue task."},
      {"running", false, "stopped", "Task stopped after worker finished.", "Stop requested for running queue task."},
      {"completed", false, "completed", std::nullopt, "Queued and waiting for scheduler."},
      {"error", false, "error", std::nullopt, "Queued and waiting for scheduler."},
  };
  for (const auto& c : cases) {
    auto task = add(request("browser_automation", "a", {"p1"}));
    set_status(task.id, c.status);
    std::optional<ActiveWorkflowRun> run;
    // The owner carries the task id, which ties the run to the task so that the stop reaches its
    // flag.
    if (c.registered) run = *begin_active_run(state(), {"p1"}, {ActiveRunOwner::Kind::queue_task, task.id});
    auto stopped = request_queue_task_stop(state(), task.id);
    ASSERT_TRUE(stopped) << c.status;
    EXPECT_EQ(stopped->status, c.after) << c.status;
    EXPECT_EQ(stopped->error, c.error) << c.status;
    // Completed and failed tasks still show the detail of the add, because the stop writes nothing
    // to them.
    EXPECT_EQ(stopped->detail, c.detail) << c.status;
    // Only a task that ends here gets a finish time; "stopping" is not an end yet.
    EXPECT_EQ(stopped->finished_at.has_value(), c.after == "stopped") << c.status;
    if (run) {
      EXPECT_TRUE(run->stop_flag->load());
      (void)end_active_run(state(), run->run_id);
    }
  }
  EXPECT_EQ(request_queue_task_stop(state(), "qt-none").error(), "Queue task not found: qt-none");
}

TEST_F(QueueOps, RetryMakesANewTaskFromStoppedOrFailedOnly) {
  auto old = add(request("browser_automation", "hello", {"p2"}));
  // The counter is noted because a retry refused for its status must not spend a number, unlike a
  // refused build.
  const auto counter = state().queue_task_counter.load();
  for (const char* status : {"queued", "pending", "running", "stopping", "completed"}) {
    set_status(old.id, status);
    EXPECT_EQ(create_retry_task(state(), old.id).error(), "Only stopped or failed tasks can be retried.");
  }
  EXPECT_EQ(state().queue_task_counter.load(), counter);
  set_status(old.id, "error");
  // The retry leaves the old task where it is, so the same task can be retried twice and each
  // retry gets an id of its own.
  auto first = create_retry_task(state(), old.id);
  set_status(old.id, "stopped");
  auto second = create_retry_task(state(), old.id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->input_text, "hello");
  EXPECT_EQ(first->profile_ids, std::vector<std::string>{"p2"});
  ASSERT_EQ(first->logs.size(), 2u);
  EXPECT_EQ(first->logs[1].detail, "Retried from queue task " + old.id + ".");
  // The second log line does not replace the detail, which differs from push_task_log.
  EXPECT_EQ(first->detail, "Queued and waiting for scheduler.");
  auto list = **state().queue_tasks.lock("x");
  // The list holds the old task, unchanged, and then the two retries in the order they were made.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].status, "stopped");
  EXPECT_EQ(list[2].id, second->id);
  // A retry whose profile is gone fails with the build's text.
  (**state().profiles.lock("x")).pop_back();
  // A retry goes through the build again, so the profiles are looked up anew and the removed p2
  // refuses it.
  EXPECT_EQ(create_retry_task(state(), old.id).error(), "Profile not found: p2");
}

// The scheduler takes the first waiting task whose profiles are all free, and may pass over
// blocked ones. In the first case p1 has an open browser, so the p2 task at index 1 starts. A task
// on p1 and p2 is held back by p2 alone, and a registered run without profiles holds back
// everything.
TEST_F(QueueOps, StartNextHonoursTheBusySet) {
  struct Case {
    std::vector<std::vector<std::string>> tasks;  // profile ids per task, in queue order
    std::vector<std::string> open;                // profiles with an open browser
    std::vector<std::vector<std::string>> runs;   // registered runs
    int started;                                  // index of the started task, -1 for none
  };
  // Tasks without ids run on the active profile, which is p1 here (the first profile).
  std::vector<Case> cases{
      {{{"p1"}, {"p2"}}, {"p1"}, {}, 1}, {{{"p1"}, {"p2"}}, {}, {{"p2"}}, 0}, {{{}, {"p2"}}, {"p1"}, {}, 1},
      {{{"p1"}, {"p2"}}, {}, {{}}, -1},  {{{"p1", "p2"}}, {"p2"}, {}, -1},    {{}, {}, {}, -1},
  };
  for (const auto& c : cases) {
    **state().queue_tasks.lock("x") = {};
    **state().browser_sessions.lock("x") = {};
    // The ids are collected in queue order, so the expected index can be turned into the id of the
    // started task.
    std::vector<std::string> ids;
    for (const auto& profiles : c.tasks) ids.push_back(add(request("browser_automation", "a", profiles)).id);
    for (const auto& p : c.open) (**state().browser_sessions.lock("x"))[p] = "s";
    std::vector<std::uint64_t> runs;
    for (const auto& r : c.runs) runs.push_back(begin_active_run(state(), r, {})->run_id);
    auto started = start_next_queue_task(state());
    ASSERT_TRUE(started);
    if (c.started < 0) {
      // Finding nothing to start is a success with an empty value, not an error.
      EXPECT_FALSE(*started);
    } else {
      ASSERT_TRUE(*started);
      EXPECT_EQ((*started)->id, ids[c.started]);
      EXPECT_EQ((*started)->status, "running");
      EXPECT_EQ((*started)->detail, "Scheduler started this task.");
    }
    // The runs are ended because the state is shared by the cases, and a leftover one would keep
    // its profile busy in the next.
    for (auto id : runs) (void)end_active_run(state(), id);
  }
  // Pending starts like queued; finished and running ones are never picked.
  **state().queue_tasks.lock("x") = {};
  // All six tasks use p2, yet the last one starts: a "running" status does not occupy a profile,
  // only an open browser or a registered run does.
  for (const char* status : {"completed", "error", "stopped", "running", "stopping", "pending"}) {
    set_status(add(request("browser_automation", "a", {"p2"})).id, status);
  }
  auto started = start_next_queue_task(state());
  ASSERT_TRUE(started && *started);
  EXPECT_EQ((**state().queue_tasks.lock("x")).back().status, "running");
}

// One task goes through each outcome in turn, so every step also shows what it clears from the
// step before.
TEST_F(QueueOps, OutcomesAndWaiting) {
  auto task = add(request("browser_automation", "a", {"p1"}));
  // The stop is recognised by its exact text. Without the final full stop, as in the next call,
  // the same words count as a failure.
  auto stopped = fail_queue_task(state(), task.id, "Workflow stopped by user.");
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_EQ(stopped->logs.back().level, "warn");
  EXPECT_EQ(stopped->logs.back().stage, "stopped");
  auto failed = fail_queue_task(state(), task.id, "Workflow stopped by user");
  EXPECT_EQ(failed->status, "error");
  EXPECT_EQ(failed->logs.back().stage, "failed");
  // Completing clears the earlier error. The result is written with sorted keys, so "a" comes
  // before "b".
  auto done = finish_queue_task(state(), task.id, true, std::nullopt, nlohmann::json{{"b", 1}, {"a", {"x"}}});
  EXPECT_EQ(done->status, "completed");
  EXPECT_FALSE(done->error);
  EXPECT_EQ(json::write(*done->result), R"({"a":["x"],"b":1})");
  auto waiting = mark_queue_task_waiting(state(), task.id, "Waiting because profile is busy: p1.");
  ASSERT_TRUE(waiting && *waiting);
  // Going back to waiting drops the result of the earlier run.
  EXPECT_FALSE((*waiting)->result);
  std::filesystem::remove(state().settings_path);
  // Repeating the same reason answers false and saves nothing, so a blocked task does not cause a
  // write on every check.
  auto again = mark_queue_task_waiting(state(), task.id, "Waiting because profile is busy: p1.");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_FALSE(std::filesystem::exists(state().settings_path));
  EXPECT_EQ(fail_queue_task(state(), "qt-x", "e").error(), "Queue task not found: qt-x");
  // An unknown id is an error for fail_queue_task but a plain false here.
  EXPECT_FALSE(*mark_queue_task_waiting(state(), "qt-x", "r"));
}

// Up to two profiles are listed by name; from three on, the count and the first two are shown.
TEST(QueueTexts, DescribeProfilesAndBusyErrors) {
  auto task = [](std::vector<std::string> ids, std::vector<std::string> names) {
    QueueTaskRecord t;
    t.profile_ids = std::move(ids);
    t.profile_names = std::move(names);
    return t;
  };
  EXPECT_EQ(describe_task_profiles(task({}, {})), "active profile");
  EXPECT_EQ(describe_task_profiles(task({"a", "b"}, {"A", "B"})), "A, B");
  EXPECT_EQ(describe_task_profiles(task({"a", "b", "c"}, {"A", "B", "C"})), "3 profiles (A, B, ...)");
  // One name for three ids cannot be matched up, so the ids are shown instead.
  EXPECT_EQ(describe_task_profiles(task({"a", "b", "c"}, {"A"})), "3 profiles (a, b, ...)");
  struct Case {
    const char* text;
    bool busy;
  };
  // The match ignores case and position but needs the whole phrase; the words "profile" and "busy"
  // apart from each other are not enough.
  for (const Case& c : std::vector<Case>{{"  PROFILE IS BUSY now", true},
                                         {"Another workflow is already running for profile p1.", true},
                                         {"Prompt input is not ready", true},
                                         {"profile was busy", false},
                                         {"profile and busy", false}}) {
    EXPECT_EQ(is_profile_busy_error(c.text), c.busy) << c.text;
  }
}

// The running task is the first one whose status is exactly "running" or "stopping". "Running"
// with a capital does not match, so b is found, not a or c.
TEST_F(QueueOps, SnapshotFormsAndRunningTask) {
  auto a = add(request("browser_automation", "a"));
  auto b = add(request("browser_automation", "b"));
  auto c = add(request("browser_automation", "c"));
  set_status(a.id, "Running");
  set_status(b.id, "stopping");
  set_status(c.id, "running");
  (**state().browser_sessions.lock("x"))["pb"] = "s";
  (**state().browser_sessions.lock("x"))["pa"] = "s";
  auto full = snapshot_queue(state());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->running_task_id, b.id);
  // The sessions were added as pb, pa; the snapshot lists them sorted.
  EXPECT_EQ(full->open_browser_profile_ids, (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(full->items[0].logs.size(), 1u);
  // The form for the window leaves out the log lines that the full one keeps.
  auto ui = snapshot_queue_for_ui(state());
  EXPECT_TRUE(ui->items[0].logs.empty());
}

// Registration from many threads at once: exactly one wins the profile.
TEST_F(QueueOps, SixteenThreadsRegisterOneProfile) {
  std::atomic<int> wins{0};
  // Each thread writes only its own slot of a vector that is never resized, so the slots need no
  // lock.
  std::vector<std::string> refusals(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // The winner never ends its run, so a thread that arrives late is refused as well. The id is
      // trimmed before it is compared, as the refusal text shows.
      auto run = begin_active_run(state(), {" p1 "}, {});
      if (run) {
        ++wins;
      } else {
        refusals[i] = run.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  for (const auto& r : refusals) {
    // The winner's slot stays empty and is passed over.
    if (!r.empty()) {
      EXPECT_EQ(r, "Another workflow is already running for profile p1.");
    }
  }
}

}  // namespace
}  // namespace corvane
