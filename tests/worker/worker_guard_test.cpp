#include "worker/worker_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "state/worker_state.hpp"
#include "support/loopback_server.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_commands.hpp"
#include "worker/worker_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::count_lines_with;
using testing::WorkerFixture;

// Sets an environment variable for the workers launched while it lives.
struct ScopedEnv {
  const char* name;
  ScopedEnv(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
  ~ScopedEnv() { ::unsetenv(name); }
};

TEST(WorkerGuard, LaunchesOnceThenReuses) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  EXPECT_EQ(worker_status(state)["ok"], false);
  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_EQ(worker_status(state)["ok"], true);
  ASSERT_TRUE(ensure_worker_healthy(state));
  ASSERT_TRUE(ensure_worker_healthy(state));

  const auto log = fixture.log();
  EXPECT_EQ(count_lines_with(log, "spawned worker pid="), 1);
  EXPECT_EQ(
      count_lines_with(log, fmt::format("] [zodedaz] worker healthy at http://127.0.0.1:{}", state.worker_port.load())),
      1);
  EXPECT_EQ(count_lines_with(log, "] [zodedaz] worker already healthy, reusing existing process"), 2);
}

TEST(WorkerGuard, WaitsForASlowStart) {
  WorkerFixture fixture;
  ScopedEnv slow("STANDIN_START_DELAY_MS", "1500");
  ASSERT_TRUE(ensure_worker_healthy(fixture.state()));
  EXPECT_EQ(count_lines_with(fixture.log(), "worker healthy at"), 1);
}

TEST(WorkerGuard, LaunchFailureEndsAtOnceWithItsText) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  state.worker_entry.reset();
  *state.worker_entry_error.lock("").value() =
      "Cannot find marlix-worker/worker.py or bundled binary. Set CORVANE_WORKER_ENTRY.";
  const GuardTiming slow{60, 1s};  // would take a minute if it polled
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto outcome = ensure_worker_healthy(state, slow);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Worker binary is missing from app package. Cannot find marlix-worker"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(WorkerGuard, CrashingWorkerTimesOutWithTheTexts) {
  WorkerFixture fixture;
  ScopedEnv crash("STANDIN_CRASH_ON_START", "1");
  auto outcome = ensure_worker_healthy(fixture.state(), GuardTiming{3, 50ms});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Worker did not become healthy in time (30s timeout).");
  const auto log = fixture.log();
  const std::string line = "worker did NOT become healthy within 30s \xE2\x80\x94 check the traceback above";
  EXPECT_EQ(line.size(), 70u);
  EXPECT_EQ(count_lines_with(log, "] [zodedaz] " + line), 1);
  EXPECT_TRUE(testing::wait_until([&] { return fixture.log().find("RuntimeError") != std::string::npos; }, 10s))
      << "the worker's traceback reaches the log";
}

TEST(WorkerGuard, WorkerThatAcceptsAndNeverAnswersFailsInBoundedTime) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  // A listener that completes every connection and never answers, on the pinned port; the entry never binds.
  testing::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  state.worker_port = silent.port();
  state.worker_port_pinned = true;
  const auto entry = fixture.root() / "corvane-worker";
  testing::write_text(entry, "#!/bin/sh\nexec sleep 300\n");
  std::filesystem::permissions(entry, std::filesystem::perms::owner_all);
  state.worker_entry = entry;

  // 60 polls 50 ms apart: 3 s of polls, where 60 checks that each wait out their own limit would take two minutes.
  const GuardTiming timing{60, 50ms};
  const auto polls_span = timing.polls * timing.pause;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = ensure_worker_healthy(state, timing);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto status = worker_status(state);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["message"], kWorkerNotAnsweringMessage);
  silent.close();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kGuardTimeoutError);
  EXPECT_EQ(count_lines_with(fixture.log(), kGuardTimeoutLog), 1);
  // The first check (before the launch) plus the polls, whose checks count against their span: never less than the
  // span, and far below the two minutes of checks left to their own limits.
  EXPECT_GE(took, polls_span);
  EXPECT_LT(took, kHealthCheckTimeout + polls_span + 10s);
}

// A worker that lost its port to another program between the port's check and its own bind ends before it answers:
// the guard launches it once more, on a port chosen anew, and only once. The first start waits until the test holds
// its port, then ends as a worker that failed to bind does; later starts run the stand-in, or end the same way.
TEST(WorkerGuard, AWorkerThatLostItsPortIsLaunchedOnceMoreElsewhere) {
  for (const bool later_starts_work : {true, false}) {
    SCOPED_TRACE(later_starts_work ? "the second start works" : "every start ends");
    WorkerFixture fixture;
    auto& state = fixture.state();
    const auto started = fixture.root() / "started";
    const auto go = fixture.root() / "go";
    const auto entry = fixture.root() / "corvane-worker";
    testing::write_text(entry, fmt::format("#!/bin/sh\n"
                                           "if [ -e '{0}' ] && [ {2} = 1 ]; then exec python3 '{3}'; fi\n"
                                           "touch '{0}'\n"
                                           "while [ ! -e '{1}' ]; do sleep 0.02; done\n"
                                           "exit 1\n",
                                           started.string(), go.string(), later_starts_work ? 1 : 0,
                                           testing::standin_worker().string()));
    std::filesystem::permissions(entry, std::filesystem::perms::owner_all);
    state.worker_entry = entry;
    const auto first_port = state.worker_port.load();

    auto guard = std::async(std::launch::async, [&] { return ensure_worker_healthy(state); });
    ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(started); }, 60s));
    testing::SilentListener other(first_port);
    ASSERT_TRUE(other.listening());
    testing::write_text(go, "");
    const auto outcome = guard.get();

    const auto log = fixture.log();
    EXPECT_EQ(count_lines_with(log, "spawned worker pid="), 2) << log;
    EXPECT_EQ(count_lines_with(log, fmt::format("port {} is taken; launching it again", first_port)), 1) << log;
    EXPECT_NE(state.worker_port.load(), first_port);
    if (later_starts_work) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_TRUE(check_worker_health(state));
    } else {
      // Both starts ended long before the polls would have: no time-out is claimed.
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), kGuardEndedError);
      EXPECT_EQ(count_lines_with(log, kGuardEndedLog), 1) << log;
      EXPECT_EQ(count_lines_with(log, kGuardTimeoutLog), 0) << log;
    }
  }
}

// A squatter on the pinned port: the worker cannot bind and ends at once, and the guard says why.
TEST(WorkerGuard, APinnedPortHeldByAnotherProgramIsNamedNotATimeOut) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  testing::SilentListener squatter;
  ASSERT_TRUE(squatter.listening());
  state.worker_port = squatter.port();
  state.worker_port_pinned = true;
  const auto entry = fixture.root() / "corvane-worker";
  testing::write_text(entry, "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(entry, std::filesystem::perms::owner_all);
  state.worker_entry = entry;
  auto outcome = ensure_worker_healthy(state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), fmt::format("{} Port {} is held by another program.", kGuardEndedError, squatter.port()));
  const auto log = fixture.log();
  EXPECT_EQ(count_lines_with(log, fmt::format("(port {} is held by another program)", squatter.port())), 1) << log;
  EXPECT_EQ(count_lines_with(log, kGuardTimeoutLog), 0) << log;
}

TEST(WorkerGuard, ForcedRestartIsPolledNotRelaunched) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t first = fixture.worker_pid();
  ASSERT_TRUE(force_restart_worker(state));
  EXPECT_TRUE(testing::process_gone(first));
  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_EQ(count_lines_with(fixture.log(), "spawned worker pid="), 2);
  EXPECT_EQ(testing::live_descendants_running("worker.py").size(), 1u);
}

TEST(WorkerGuard, ARestartedWorkerThatDiesBeforeAnyGuardIsLaunchedAgain) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(force_restart_worker(state));
  const pid_t restarted = fixture.worker_pid();
  ::kill(restarted, SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(restarted); }, 5s));
  // Polling the dead process would only time out; the guard launches instead.
  ASSERT_TRUE(ensure_worker_healthy(state, GuardTiming{400, 50ms}));
  EXPECT_NE(fixture.worker_pid(), restarted);
}

TEST(WorkerGuard, ConcurrentGuardsSupervisorAndRestartLeaveOneWorker) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  ::kill(fixture.worker_pid(), SIGKILL);  // everybody finds it down at once
  ASSERT_TRUE(testing::wait_until([&] { return !check_worker_health(state); }, 5s));

  std::atomic<bool> stop{false};
  SupervisorOptions options;
  options.period = 20ms;
  options.stop = &stop;
  std::thread supervisor([&] { supervise_worker(state, options); });
  std::vector<std::future<Status>> guards;
  for (int i = 0; i < 6; ++i)
    guards.push_back(std::async(std::launch::async, [&] { return ensure_worker_healthy(state); }));
  auto restart = std::async(std::launch::async, [&] { return force_restart_worker(state); });
  for (auto& guard : guards) EXPECT_TRUE(guard.get());
  EXPECT_TRUE(restart.get());
  ASSERT_TRUE(ensure_worker_healthy(state));
  std::this_thread::sleep_for(200ms);  // a few more supervisor cycles on the healthy worker
  stop = true;
  supervisor.join();

  const auto workers = testing::live_descendants_running("worker.py");
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(testing::parent_of(workers.front()), fixture.worker_pid());
  EXPECT_TRUE(check_worker_health(state));
}

// Switches the stand-in's fault of never answering its health route on or off.
void hang_health(WorkerState& state, bool on) {
  auto reply = build_worker_client(state).post_json(worker_base_url(state) + "/__standin/faults",
                                                    on ? R"({"hang_route":"/worker-status"})" : R"({"hang_route":""})");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->status, 200) << reply->body;
}

// A running worker that holds its port and misses a health check is waited for, not relaunched: a burst of work
// made the check time out, and a relaunch would end every run it holds.
TEST(WorkerGuard, ABusyWorkerIsWaitedForNotRelaunched) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t worker = fixture.worker_pid();
  hang_health(state, true);
  GuardTiming timing;
  timing.busy_span = 60s;
  timing.busy_pause = 100ms;
  auto guard = std::async(std::launch::async, [&] { return ensure_worker_healthy(state, timing); });
  ASSERT_TRUE(testing::wait_until([&] { return fixture.log().find("worker busy:") != std::string::npos; }, 10s));
  hang_health(state, false);
  EXPECT_TRUE(guard.get());
  EXPECT_EQ(fixture.worker_pid(), worker);
  EXPECT_EQ(count_lines_with(fixture.log(), "spawned worker pid="), 1);
}

// One that keeps failing for the whole span, with enough checks, is relaunched; so is one that died, at once.
TEST(WorkerGuard, AWorkerUnresponsiveForTheSpanIsRelaunched) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t worker = fixture.worker_pid();
  hang_health(state, true);
  GuardTiming timing;
  timing.busy_span = 1s;
  timing.busy_pause = 50ms;
  timing.busy_failed_checks = 3;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ensure_worker_healthy(state, timing));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_NE(fixture.worker_pid(), worker);
  EXPECT_EQ(count_lines_with(fixture.log(), "worker unresponsive: "), 1);
  EXPECT_EQ(count_lines_with(fixture.log(), "spawned worker pid="), 2);
}

TEST(WorkerSupervisor, RestartsAWorkerThatDied) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t first = fixture.worker_pid();
  ::kill(first, SIGKILL);

  std::atomic<bool> stop{false};
  SupervisorOptions options;
  options.period = 200ms;
  options.stop = &stop;
  ::testing::internal::CaptureStderr();
  std::thread supervisor([&] { supervise_worker(state, options); });
  const bool back = testing::wait_until(
      [&] { return fixture.worker_pid() != first && fixture.worker_pid() > 0 && check_worker_health(state); }, 20s);
  stop = true;
  supervisor.join();
  const auto errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(back);
  EXPECT_NE(errors.find("worker supervisor: worker was down, respawned\n"), std::string::npos) << errors;
  EXPECT_EQ(count_lines_with(fixture.log(), "spawned worker pid="), 2);
}

TEST(WorkerSupervisor, ReportsAFailedRespawn) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  state.worker_entry.reset();
  std::atomic<bool> stop{false};
  SupervisorOptions options;
  options.period = 50ms;
  options.stop = &stop;
  ::testing::internal::CaptureStderr();
  std::thread supervisor([&] { supervise_worker(state, options); });
  std::this_thread::sleep_for(300ms);
  stop = true;
  supervisor.join();
  const auto errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("worker supervisor: respawn failed: Worker binary is missing from app package. Unknown worker "
                        "entry resolution error. Rebuild installer with worker resource included.\n"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace corvane
