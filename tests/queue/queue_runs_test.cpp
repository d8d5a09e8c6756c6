// The worker flow-run call, the task run and the scheduler, against a fake worker on loopback and the stand-in.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "base/atomic_file.hpp"
#include "queue/queue_lifecycle.hpp"
#include "queue/queue_restore.hpp"
#include "queue/queue_scheduler.hpp"
#include "queue/queue_tasks.hpp"
#include "queue/worker_flow_run.hpp"
#include "queue_fixture.hpp"
#include "state/build_state.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/token.hpp"
#include "support/loopback_server.hpp"
#include "types/json/json.hpp"
#include "worker/later_port.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"
#include "worker/worker_process.hpp"
#include "workflows/active_runs.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace corvane::queue;
using testing::QueueFixture;
using testing::RecordingEmitter;
using testing::request;

// The fake worker below is always up; there is nothing to launch.
const WorkerGuard kNoGuard = [](WorkerState&) { return Status{}; };
// Short durations keep the scheduler tests from idling between turns.
const SchedulerOptions kFakeWorker{1ms, 1ms, kNoGuard};

// A later output replaces an earlier one, and an output event without a value clears it. An error
// stays even if the run then reports success. Lines that are not JSON, have no text type or carry
// a success that is not a boolean change nothing.
TEST(FlowRunFold, EventsByType) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> error;
    std::optional<std::string> output;  // compact JSON
  };
  std::vector<Case> cases{
      {{R"({"type":"flow_output","output":1})", R"({"type":"flow_output","output":{"a":2}})"}, {}, R"({"a":2})"},
      {{R"({"type":"flow_output","output":1})", R"({"type":"flow_output"})"}, {}, {}},
      {{R"({"type":"error","error":"bad"})", R"({"type":"flow_done","success":true})"}, "bad", {}},
      {{R"({"type":"flow_done","success":false,"error":"late"})"}, "late", {}},
      {{R"({"type":"flow_done","success":"no","error":"x"})", "not json", "", R"({"error":"x"})",
        R"({"type":1,"error":"x"})", " {\"type\":\"node_error\",\"error\":\"x\"}\r"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    FlowRunFold fold;
    // One fold takes all lines in order, since each case is about what earlier lines leave behind.
    for (const auto& line : c.lines) fold_flow_run_line(fold, line);
    EXPECT_EQ(fold.error, c.error) << c.lines.front();
    EXPECT_EQ(fold.output ? std::optional<std::string>(fold.output->dump()) : std::nullopt, c.output)
        << c.lines.front();
  }
}

// The body names the run "queue_" plus the task id and carries a single profile id, not the list.
// The flow id is absent because it is part of the request path.
TEST(FlowRunBody, KeysAndLaunchOptions) {
  QueueTaskRunInputs inputs{"f", {"p1", "p2"}, "p1", {{"prompt", "hi"}}};
  BrowserLaunchOptions launch;
  launch.profile_dir = "/d";
  launch.browser_type = "chrome";
  // A proxy among the launch options does not show up in the expected body.
  launch.proxy = "http://u:p@h";
  launch.headless = true;
  EXPECT_EQ(build_flow_run_body(inputs, launch, "qt-1").dump(),
            R"({"browser_type":"chrome","headless":true,"profile_dir":"/d","profile_id":"p1","run_id":"queue_qt-1",)"
            R"("source":"rest","vars":{"prompt":"hi"}})");
  inputs.profile_id.reset();
  // Without a profile id or launch options their keys are left out rather than sent as null.
  EXPECT_EQ(build_flow_run_body(inputs, std::nullopt, "t").dump(),
            R"({"run_id":"queue_t","source":"rest","vars":{"prompt":"hi"}})");
}

// A worker that answers each flow id with a fixed behaviour.
class FakeWorker {
 public:
  // The server tries its routes in the order they were added, so the named flows must come before
  // the catch-all pattern at the end.
  FakeWorker() {
    server_.routes().Post("/runner/run-flow/stream", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/x-ndjson", [](std::size_t, httplib::DataSink& sink) {
        // "é" split between two chunks, CR LF line ends, a last line without LF.
        std::string first = "{\"type\":\"flow_output\",\"output\":\"caf\xC3";
        std::string second = "\xA9\"}\r\n{\"type\":\"log\"}\n{\"type\":\"flow_done\",\"success\":true}";
        sink.write(first.data(), first.size());
        // The pause lets the first half go out on its own, so the reader has to join a character
        // cut in two.
        std::this_thread::sleep_for(20ms);
        sink.write(second.data(), second.size());
        sink.done();
        return true;
      });
    });
    server_.routes().Post("/runner/run-flow/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    server_.routes().Post("/runner/run-flow/hang", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the handler blocks, so a test that sees a hit knows that the request has
      // arrived and is being held.
      ++hits_;
      std::unique_lock lock(mutex_);
      // The 30 seconds limit how long a failed test can hang. They must stay above the 10 seconds
      // the tests wait, or a call could end without the stop.
      released_cv_.wait_for(lock, 30s, [this] { return released_; });
      res.set_content("{}\n", "application/json");
    });
    // Answers any other flow with one output line and counts it, which lets tests check that
    // nothing was sent.
    server_.routes().Post(R"(/runner/run-flow/(.*))", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("{\"type\":\"flow_output\",\"output\":1}\n", "application/x-ndjson");
    });
  }
  // Runs before the members are destroyed, so a held handler is let go and the server's join does
  // not have to wait for the timeout.
  ~FakeWorker() { release(); }
  void release() {
    {
      // The flag is set under the mutex so that a handler between its check and its wait cannot
      // miss the wake-up.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  int port() const { return server_.port(); }
  int hits() const { return hits_.load(); }

 private:
  std::atomic<int> hits_{0};
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // Last, so it stops and joins its handlers before the members they use go.
  testing::LoopbackServer server_;
};

class QueueRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the state at the fake's port, so the runner calls of these tests stay in this
    // process.
    state().worker_port = static_cast<std::uint16_t>(worker_.port());
    state().worker_port_pinned = true;  // the in-process fake is not a launched worker
  }
  WorkerState& state() { return fixture_.state(); }
  // Calls a flow by name with no profile or launch options. A test that wants to stop the call
  // passes its own flag and signal; otherwise both are made here and never used.
  Result<std::optional<nlohmann::json>> call(const std::string& flow, std::shared_ptr<std::atomic<bool>> flag = {},
                                             std::shared_ptr<WakeSignal> signal = {}) {
    QueueTaskRunInputs inputs{flow, {}, std::nullopt, {{"prompt", "x"}}};
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    if (!signal) signal = std::make_shared<WakeSignal>();
    return call_worker_run_flow(state(), inputs, std::nullopt, "t", flag, signal);
  }
  QueueFixture fixture_;
  FakeWorker worker_;
  RecordingEmitter emitter_;
};

// The split character must come out whole, CR LF must not spoil a line, and the last line has to
// count although no line end follows it.
TEST_F(QueueRuns, CallReadsCompleteLinesAndMapsFailures) {
  auto streamed = call("stream");
  ASSERT_TRUE(streamed) << streamed.error();
  // The first star opens the Result and the second the optional output.
  EXPECT_EQ(**streamed, "caf\xC3\xA9");
  EXPECT_EQ(call("fail").error(), "Runner error: boom");
  // A refused connection gets a different prefix from an error status, so the two failures can be
  // told apart.
  state().worker_port = 1;  // nobody listens
  auto refused = call("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Failed to call runner: ", 0), 0u) << refused.error();
}

TEST_F(QueueRuns, StopEndsTheCallBeforeTheWorkerAnswers) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto signal = std::make_shared<WakeSignal>();
  auto answer = std::async(std::launch::async, [&] { return call("hang", flag, signal); });
  while (worker_.hits() == 0) std::this_thread::sleep_for(5ms);
  // The flag goes first: the signal only wakes the call, which then has to find the flag set.
  flag->store(true);
  signal->notify_waiters();
  // The worker still holds the request; only the stop can end the call.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "Workflow stopped by user.");
  // A flag already set sends nothing.
  const int hits = worker_.hits();
  // The flag is still set from the first call, so this one ends before a request is made and the
  // hit count stays the same.
  EXPECT_EQ(call("hang", flag, signal).error(), "Workflow stopped by user.");
  EXPECT_EQ(worker_.hits(), hits);
}

// The queued task's workflow id is changed to "hang" after the insert, because the insert refuses
// workflows it does not know. The run then blocks in the fake until the stop.
TEST_F(QueueRuns, StopOfARunningTaskEndsItAsStopped) {
  auto task = insert_queue_task(state(), request("browser_automation", "x", {"p1"}));
  ASSERT_TRUE(task);
  (*state().queue_tasks.lock("x"))->front().workflow_id = "hang";
  auto started = start_next_queue_task(state());
  ASSERT_TRUE(started && *started);
  auto run = std::async(std::launch::async, [&] { return run_queue_task(emitter_, state(), **started, kFakeWorker); });
  while (worker_.hits() == 0) std::this_thread::sleep_for(5ms);
  // A hit means the run is already registered, so the stop raises its flag and answers "stopping";
  // the run itself writes the final status.
  auto stopping = request_queue_task_stop(state(), task->id);
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->status, "stopping");
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto after = find_queue_task(state(), task->id);
  EXPECT_EQ(after->status, "stopped");
  EXPECT_EQ(after->error, "Workflow stopped by user.");
  EXPECT_EQ(after->logs.back().level, "warn");
  // The registration must be gone after a stopped run, or p1 would stay busy for later tasks.
  EXPECT_TRUE((**state().active_workflow_runs.lock("x")).empty());
  auto events = emitter_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().second.find("Queue task stopped"), std::string::npos);
}

// A stop between the start and the registration must not be overwritten by the run's end.
TEST_F(QueueRuns, StopBeforeRegistrationIsKept) {
  auto task = insert_queue_task(state(), request("browser_automation", "x", {"p1"}));
  auto started = start_next_queue_task(state());
  ASSERT_TRUE(started && *started);
  // The task is marked running but no run is registered yet, so the stop ends it at once.
  auto stopped = request_queue_task_stop(state(), task->id);
  EXPECT_EQ(stopped->status, "stopped");
  // The run still answers success: it finds the task already stopped, sends nothing to the worker
  // and leaves the stop's error text in place.
  EXPECT_TRUE(run_queue_task(emitter_, state(), **started, kFakeWorker));
  auto after = find_queue_task(state(), task->id);
  EXPECT_EQ(after->status, "stopped");
  EXPECT_EQ(after->error, "Task stopped after worker finished.");
  EXPECT_EQ(worker_.hits(), 0);
  EXPECT_TRUE((**state().active_workflow_runs.lock("x")).empty());
}

TEST_F(QueueRuns, BusyAtRegistrationGoesBackToWaiting) {
  auto task = insert_queue_task(state(), request("browser_automation", "x", {"p1"}));
  auto started = start_next_queue_task(state());
  // Takes p1 after the task was started and before its run registers, so the registration inside
  // run_queue_task is refused.
  auto other = begin_active_run(state(), {"p1"}, {});
  EXPECT_TRUE(run_queue_task(emitter_, state(), **started, kFakeWorker));
  auto after = find_queue_task(state(), task->id);
  // Losing the profile is no failure; the task returns to the queue with the reason as its detail.
  EXPECT_EQ(after->status, "queued");
  EXPECT_EQ(after->detail, "Waiting because profile is busy: Name p1.");
  EXPECT_EQ(emitter_.names(),
            (std::vector<std::string>{"queue-state-changed", "queue-task-detail", "queue-desktop-notify"}));
  (void)end_active_run(state(), other->run_id);
}

// A wake-up given after the scheduler found nothing and before it waits must still wake it.
TEST_F(QueueRuns, WaiterArmedBeforeTheCheckIsWokenByAnAdd) {
  SchedulerOptions quick{1ms, 1ms, kNoGuard};
  // The cycle finds an empty queue and waits on its own thread. The loop below holds the add back
  // until that wait is announced.
  auto cycle = std::async(std::launch::async, [&] { run_queue_scheduler_cycle(emitter_, state(), quick); });
  while (state().scheduler_notify->waiting() == 0) std::this_thread::yield();
  ASSERT_TRUE(insert_queue_task(state(), request("browser_automation", "x", {"p1"})));
  EXPECT_EQ(cycle.wait_for(10s), std::future_status::ready);
  // Announce, check, wake in between, wait: the wait returns at once.
  const auto ticket = state().scheduler_notify->announce();
  ASSERT_TRUE(insert_queue_task(state(), request("browser_automation", "y", {"p2"})));
  // A zero timeout leaves no time to be woken, so true can only mean that the add's wake-up after
  // the ticket was remembered.
  EXPECT_TRUE(state().scheduler_notify->wait(ticket, 0ms));
}

// Both tasks are blocked by the open browser of p1, but only the first gets the reason. The second
// call finds the same text in place and sends no event.
TEST_F(QueueRuns, BlockedTaskGetsItsReasonOnce) {
  (**state().browser_sessions.lock("x"))["p1"] = "s";
  auto first = insert_queue_task(state(), request("browser_automation", "x", {"p1"}));
  auto second = insert_queue_task(state(), request("browser_automation", "x", {"p1"}));
  note_queue_wait_reason(emitter_, state());
  note_queue_wait_reason(emitter_, state());
  EXPECT_EQ(emitter_.names(), std::vector<std::string>{"queue-state-changed"});
  EXPECT_EQ(find_queue_task(state(), first->id)->detail, "Waiting because profile is busy: Name p1.");
  EXPECT_EQ(find_queue_task(state(), second->id)->detail, "Queued and waiting for scheduler.");
}

TEST_F(QueueRuns, BrokenQueueLockIsReportedAsASchedulerError) {
  // With the queue's lock broken no task can be read, so the cycle reports the error with a null
  // task id and returns instead of throwing.
  state().queue_tasks.poison_for_test();
  run_queue_scheduler_cycle(emitter_, state(), SchedulerOptions{1ms, 1ms, kNoGuard});
  auto events = emitter_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "queue-desktop-notify");
  EXPECT_EQ(events[0].second,
            R"({"taskId":null,"status":"error","title":"Queue scheduler error","body":"Failed to lock queue tasks"})");
}

// The stand-in worker, launched by the real guard.
class QueueStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto& s = fixture_.state();
    s.worker_port = testing::port_for_a_later_listener();
    s.python_bin = "python3";
    s.worker_entry = std::filesystem::path(source) / "standins/worker/worker.py";
    s.worker_token = generate_token();
    s.user_flows_dir = fixture_.root() / "flows";
    std::filesystem::create_directories(s.user_flows_dir);
    // A flow whose only node holds the run until the client leaves.
    ASSERT_TRUE(write_file_atomic(s.user_flows_dir / "stall-node.json",
                                  R"({"id":"stall-node","nodes":[{"id":"n1","type":"stall"}]})", 0600));
    // A derived fixture can clear this flag in its constructor, since the test framework calls
    // SetUp only after construction.
    if (launch_in_setup_) {
      ASSERT_TRUE(ensure_worker_healthy(s));
    }
  }
  // GET on a control route of the stand-in.
  nlohmann::json standin_get(const std::string& path) {
    // A failed request gives an empty object and an unreadable body a discarded value, so a
    // polling test can ask again without catching exceptions.
    auto client = build_worker_client(fixture_.state());
    auto reply = client.get(worker_base_url(fixture_.state()) + path);
    if (!reply || reply->status != 200) return nlohmann::json::object();
    return nlohmann::json::parse(reply->body, nullptr, false);
  }
  void set_faults(const std::string& body) {
    auto client = build_worker_client(fixture_.state());
    auto reply = client.post_json(worker_base_url(fixture_.state()) + "/__standin/faults", body);
    ASSERT_TRUE(reply && reply->status == 200);
  }
  bool launch_in_setup_ = true;
  // Runs before the members are destroyed, so the worker process is stopped while its state and
  // folder still exist.
  void TearDown() override { stop_worker_process(fixture_.state()); }
  QueueFixture fixture_{"queue-standin"};
  RecordingEmitter emitter_;
};

// The two tasks use different profiles and could both start, yet each cycle runs one task to its
// end, in queue order.
TEST_F(QueueStandin, QueuedTasksRunInOrderAndAreSaved) {
  auto& s = fixture_.state();
  auto a = insert_queue_task(s, request("test-browser-search", "cats", {"p2"}));
  auto b = insert_queue_task(s, request("test-browser-search", "dogs", {"p1"}));
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  SchedulerOptions quick{1ms, 1ms, {}};
  run_queue_scheduler_cycle(emitter_, s, quick);
  run_queue_scheduler_cycle(emitter_, s, quick);
  auto first = find_queue_task(s, a->id);
  auto second = find_queue_task(s, b->id);
  ASSERT_EQ(first->status, "completed") << first->error.value_or("");
  ASSERT_EQ(second->status, "completed") << second->error.value_or("");
  EXPECT_TRUE(first->result.has_value());
  // The second task may not start before the first has finished.
  EXPECT_GE(*second->started_at, *first->finished_at);
  EXPECT_EQ(first->logs.back().detail, "Task completed successfully.");
  // A cycle sends the same three events twice, once for the start and once for the end. Two cycles
  // make 12, and index 5 is the notification that ends the first task.
  std::vector<std::string> one_task{"queue-state-changed", "queue-task-detail", "queue-desktop-notify",
                                    "queue-state-changed", "queue-task-detail", "queue-desktop-notify"};
  auto names = emitter_.names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), one_task);
  EXPECT_NE(emitter_.events()[5].second.find("Queue task finished"), std::string::npos);

  // The saved file holds the result; a task saved while running comes back queued after a restart.
  (void)start_next_queue_task(s);  // nothing left
  auto c = insert_queue_task(s, request("test-browser-search", "owls", {"p1"}));
  // Only marks the task as running and saves it; nothing runs it, which leaves the file as an
  // application closed in mid-run would.
  ASSERT_TRUE(start_next_queue_task(s));
  auto saved = json::parse(*read_file(s.settings_path));
  ASSERT_TRUE(saved);
  auto stored = json::read_value<std::vector<QueueTaskRecord>>((*saved)["queue_tasks"]);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE((*stored)[0].result.has_value());
  ASSERT_EQ((*stored)[2].status, "running");

  // The next start builds its state from that file with the queue's restore.
  ::setenv("CORVANE_WORKER_PORT", "41235", 1);
  StateNeighbours neighbours = default_state_neighbours();
  // The rebuilt state gets the same data folder, so it reads the settings file saved above.
  neighbours.resolve_app_data_dir = [&] { return Result<std::filesystem::path>(s.app_data_dir); };
  neighbours.merge_builtin_workflows = merge_builtin_workflows;
  neighbours.restore_queue_tasks = queue::restore_queue_tasks;
  auto restarted = build_worker_state(neighbours);
  ::unsetenv("CORVANE_WORKER_PORT");
  ASSERT_TRUE(restarted) << restarted.error();
  auto restored = **(*restarted)->queue_tasks.lock("x");
  ASSERT_EQ(restored.size(), 3u);
  EXPECT_EQ(restored[2].status, "queued");
  EXPECT_EQ(restored[2].logs.back().stage, "restored");
  EXPECT_EQ(restored[2].detail, "Task was restored after app restart and returned to queue.");
  EXPECT_FALSE(restored[2].started_at);
  EXPECT_EQ(restored[0].status, "completed");
  // The counter is not read from memory but seeded from the restored ids: after tasks 1, 2 and 3
  // both states stand at 4.
  EXPECT_EQ((*restarted)->queue_task_counter.load(), s.queue_task_counter.load());
}

TEST_F(QueueStandin, BusyRefusalMidRunPutsTheTaskBackAndItCompletesOnTheNextTurn) {
  auto& s = fixture_.state();
  // The refusal is set for one request only, so the first turn meets it and the second gets
  // through.
  set_faults(R"({"overrides":{"POST /runner/run-flow/test-browser-search":)"
             R"({"status":409,"json":{"error":"Profile is busy"},"times":1}}})");
  auto task = insert_queue_task(s, request("test-browser-search", "cats", {"p1"}));
  ASSERT_TRUE(task);
  SchedulerOptions quick{1ms, 1ms, {}};
  run_queue_scheduler_cycle(emitter_, s, quick);
  auto waiting = find_queue_task(s, task->id);
  // The worker's error text is recognised as a busy profile, so the task goes back to the queue
  // without an error instead of failing.
  EXPECT_EQ(waiting->status, "queued");
  EXPECT_EQ(waiting->detail, "Waiting because profile is busy: Name p1.");
  EXPECT_FALSE(waiting->error);
  EXPECT_NE(emitter_.events().back().second.find("Queue task delayed"), std::string::npos);
  run_queue_scheduler_cycle(emitter_, s, quick);
  auto done = find_queue_task(s, task->id);
  EXPECT_EQ(done->status, "completed") << done->error.value_or("");
}

// As at a start: the worker is launched in the background while the restored queue's first task is picked.
class QueueStandinStarting : public QueueStandin {
 protected:
  // Leaves the launch to the test, which has to overlap it with the scheduler.
  QueueStandinStarting() { launch_in_setup_ = false; }
};

TEST_F(QueueStandinStarting, FirstTaskWaitsForTheWorkerStillStarting) {
  auto& s = fixture_.state();
  // Stored as running, so the restore below first turns it back into a queued task that the
  // scheduler can pick.
  QueueTaskRecord stored;
  stored.id = "qt-1-1";
  stored.workflow_id = "test-browser-search";
  stored.workflow_name = "Search test";
  stored.input_text = "cats";
  stored.status = "running";
  stored.profile_ids = {"p1"};
  **s.queue_tasks.lock("x") = queue::restore_queue_tasks(std::vector<QueueTaskRecord>{stored});
  ::setenv("STANDIN_START_DELAY_MS", "800", 1);
  // The launch runs beside the cycle with a start delay of 800 ms. A run that did not wait for the
  // worker would meet a closed port and end as an error.
  auto launching = std::async(std::launch::async, [&] { return ensure_worker_healthy(s); });
  run_queue_scheduler_cycle(emitter_, s, SchedulerOptions{1ms, 1ms, {}});
  ::unsetenv("STANDIN_START_DELAY_MS");
  EXPECT_TRUE(launching.get());
  auto task = find_queue_task(s, "qt-1-1");
  EXPECT_EQ(task->status, "completed") << task->error.value_or("");
}

// Both tasks use p1, and the first is switched to the stalling flow after its insert. The worker
// must see the first connection close before the second request reaches it.
TEST_F(QueueStandin, StopOfAStalledNodeClosesTheConnectionBeforeTheNextTaskStarts) {
  auto& s = fixture_.state();
  auto first = insert_queue_task(s, request("test-browser-search", "x", {"p1"}));
  auto second = insert_queue_task(s, request("test-browser-search", "y", {"p1"}));
  ASSERT_TRUE(first && second);
  (*s.queue_tasks.lock("x"))->front().workflow_id = "stall-node";
  auto cycle = std::async(std::launch::async, [&] { run_queue_scheduler_cycle(emitter_, s, SchedulerOptions{}); });
  const std::string run_id = "queue_" + first->id;
  // Asks up to 1000 times with 10 ms between, about 10 seconds, until the worker lists the run as
  // stalled. A stop before that could end the task without any connection to close.
  for (int i = 0; i < 1000 && standin_get("/__standin/state")["stalled"].dump().find(run_id) == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(standin_get("/__standin/state")["stalled"].dump().find(run_id), std::string::npos);
  // Wall-clock seconds since the epoch, because the value is compared with times taken by the
  // worker, which is another process.
  const double stopped_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(request_queue_task_stop(s, first->id));
  ASSERT_EQ(cycle.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(find_queue_task(s, first->id)->status, "stopped");

  auto disconnects = standin_get("/__standin/state")["disconnects"];
  ASSERT_EQ(disconnects.size(), 1u) << disconnects.dump();
  EXPECT_EQ(disconnects[0]["run_id"], run_id);
  const double seen_at = disconnects[0]["time"].get<double>();
  // The close has to reach the worker within a tenth of a second of the stop.
  EXPECT_LT(seen_at - stopped_at, 0.1);

  run_queue_scheduler_cycle(emitter_, s, SchedulerOptions{1ms, 1ms, {}});
  auto next = find_queue_task(s, second->id);
  EXPECT_EQ(next->status, "completed") << next->error.value_or("");
  const auto second_run = standin_get("/runner/executions/queue_" + second->id);
  ASSERT_TRUE(second_run.contains("started_at")) << second_run.dump();
  const double second_arrived = second_run["started_at"].get<double>();
  // The worker took both times with its own clock, so they can be compared directly: the second
  // run began after the first client had left.
  EXPECT_GT(second_arrived, seen_at);
}

}  // namespace
}  // namespace corvane
