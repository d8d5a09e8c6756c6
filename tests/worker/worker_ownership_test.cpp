// The worker the guard trusts is the one it launched: a listener that took the port after a crash gets no token,
// a worker that dies while starting ends the wait at once, and nothing the worker started outlives it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/foreign_listener.hpp"
#include "profiles/browser_sessions.hpp"
#include "profiles/browser_worker.hpp"
#include "state/worker_state.hpp"
#include "support/loopback_server.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_commands.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::WorkerFixture;

pid_t running_worker() {
  const auto workers = testing::live_descendants_running("worker.py");
  return workers.size() == 1 ? workers.front() : -1;
}

// Answers "/worker-status" with a known instance id and records whether any request carried the token.
class Impostor {
 public:
  Impostor(std::uint16_t port, std::string instance) : instance_(std::move(instance)) {
    bound_ = testing::wait_until(
        [&] {
          server_ = std::make_unique<testing::LoopbackServer>(port);
          return server_->bound();
        },
        10s);
    if (!bound_) return;
    auto& routes = server_->routes();
    routes.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      ++requests_;
      if (req.has_header("x-corvane-worker-token")) token_seen_ = true;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Get("/worker-status", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(fmt::format(R"({{"ok":true,"instance":"{}"}})", instance_), "application/json");
    });
    routes.Get(".*",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  }
  bool bound() const { return bound_; }
  int requests() const { return requests_.load(); }
  bool token_seen() const { return token_seen_.load(); }

 private:
  std::string instance_;
  bool bound_ = false;
  std::atomic<int> requests_{0};
  std::atomic<bool> token_seen_{false};
  // Last, so it stops serving before the members its handlers use go.
  std::unique_ptr<testing::LoopbackServer> server_;
};

TEST(WorkerOwnership, AListenerOnTheFreedPortGetsNoToken) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const auto port = state.worker_port.load();
  const auto instance = state.worker_instance_id.read_or("");
  const pid_t worker = running_worker();
  ASSERT_GT(worker, 0);
  ::kill(worker, SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(worker); }, 5s));

  // Another program takes the port at once and answers with the instance id it learnt earlier.
  Impostor impostor(port, instance);
  ASSERT_TRUE(impostor.bound());
  EXPECT_FALSE(check_worker_health(state));
  EXPECT_FALSE(worker_port_is_ours(state));

  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_NE(state.worker_port.load(), port);
  for (int call = 0; call < 12; ++call) {
    auto reply = build_worker_client(state).get(worker_base_url(state) + "/runner/node-types");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_GE(impostor.requests(), 1) << "the guard asked the impostor, so it was really in the way";
  EXPECT_FALSE(impostor.token_seen());
}

// Another user's listener on the address the worker had: takes it at once after a crash (kill -9).
std::unique_ptr<testing::ForeignListener> take_freed_port(std::uint16_t port) {
  std::unique_ptr<testing::ForeignListener> foreign;
  testing::wait_until(
      [&] {
        foreign = std::make_unique<testing::ForeignListener>("127.0.0.1", port, kWorkerTokenHeader, true);
        return foreign->bound();
      },
      5s);
  return foreign;
}

// The app's own calls that skip the guard (a worker client, the open-browsers poll) go to
// the freed port without asking; none of them may hand the token to whoever listens there now.
TEST(WorkerOwnership, AnotherUsersListenerOnTheFreedPortNeverGetsTheToken) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const auto port = state.worker_port.load();
  const pid_t worker = running_worker();
  ASSERT_GT(worker, 0);
  ::kill(worker, SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(worker); }, 5s));
  auto foreign = take_freed_port(port);
  ASSERT_TRUE(foreign->bound());
  EXPECT_TRUE(foreign->as_other_user());

  auto direct = build_worker_client(state).get(worker_base_url(state) + "/runner/executions");
  EXPECT_FALSE(direct) << "status " << (direct ? direct->status : 0);
  auto posted = build_worker_client(state).post_json(worker_base_url(state) + "/runner/run-flow/x", "{}");
  EXPECT_FALSE(posted);
  auto browsers_worker = state_browser_worker(state);
  for (int poll = 0; poll < 3; ++poll) {
    auto browsers = list_open_browsers(browsers_worker);
    ASSERT_TRUE(browsers);
    EXPECT_TRUE(browsers->empty());
  }
  EXPECT_FALSE(worker_port_is_ours(state));
  EXPECT_FALSE(check_worker_health(state));

  const std::string reports = foreign->reports_so_far();
  EXPECT_EQ(reports.find(testing::kSawHeader), std::string::npos) << reports;

  // The guard launches a new worker elsewhere, which gets the calls and the token again.
  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_NE(state.worker_port.load(), port);
  auto reply = build_worker_client(state).get(worker_base_url(state) + "/runner/browsers");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

// Listeners of another user on the worker's port at other addresses are not what the client connects to: the
// healthy worker stays healthy and is not relaunched.
TEST(WorkerOwnership, OtherUsersListenersOnOtherAddressesOfThePortChangeNothing) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  // The worker's port stays this test's on every address, also those the other listeners bind below.
  testing::PortReservation reserved;
  ASSERT_GT(reserved.port(), 0);
  state.worker_port = reserved.port();
  ASSERT_TRUE(ensure_worker_healthy(state));
  const auto port = state.worker_port.load();
  const pid_t worker = running_worker();
  testing::ForeignListener second_loopback("127.0.0.2", port);
  testing::ForeignListener six("::1", port);
  ASSERT_TRUE(second_loopback.bound());
  ASSERT_TRUE(six.bound());

  EXPECT_TRUE(worker_port_is_ours(state));
  EXPECT_TRUE(check_worker_health(state));
  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_EQ(running_worker(), worker);
  EXPECT_EQ(state.worker_port.load(), port);
  auto reply = build_worker_client(state).get(worker_base_url(state) + "/runner/browsers");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

// A stopped worker (SIGSTOP) still runs and holds its listener, which takes connections and answers nothing: the
// status says it does not answer (not that it is down), and the window's calls end within their own limits.
TEST(WorkerOwnership, AStoppedWorkerIsReportedAsNotAnsweringAndCallsEndInTheirLimits) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  ASSERT_TRUE(ensure_worker_healthy(state));
  EXPECT_EQ(worker_status(state)["message"], "Worker is running");
  const auto launched = launched_worker(state);
  ASSERT_TRUE(launched);
  const pid_t worker = launched->child.program_pid();
  ASSERT_EQ(worker, running_worker());
  ASSERT_EQ(::kill(worker, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{worker};

  auto started = std::chrono::steady_clock::now();
  const auto status = worker_status(state);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["message"], kWorkerNotAnsweringMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHealthCheckTimeout + 10s);

  started = std::chrono::steady_clock::now();
  auto browsers_worker = state_browser_worker(state);
  auto browsers = list_open_browsers(browsers_worker);
  ASSERT_TRUE(browsers);
  EXPECT_TRUE(browsers->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWorkerQueryTimeout + 10s);

  ::kill(worker, SIGCONT);
  EXPECT_TRUE(testing::wait_until([&] { return check_worker_health(state); }, 30s));
  ::kill(worker, SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return !launched_worker_alive(state); }, 30s));
  EXPECT_EQ(worker_status(state)["message"], "Worker is not running");
}

TEST(WorkerOwnership, AWorkerThatExitsAtOnceEndsTheWaitAtOnce) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  const auto entry = fixture.root() / "corvane-worker";
  testing::write_text(entry, "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(entry, std::filesystem::perms::owner_all);
  state.worker_entry = entry;

  const auto started = std::chrono::steady_clock::now();
  auto outcome = ensure_worker_healthy(state);  // the real 60 polls, 500 ms apart
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  // It did not wait out the polls, so it does not say it timed out.
  EXPECT_EQ(outcome.error(), kGuardEndedError);
  EXPECT_EQ(testing::count_lines_with(fixture.log(), kGuardEndedLog), 1);
  EXPECT_EQ(testing::count_lines_with(fixture.log(), kGuardTimeoutLog), 0);
  EXPECT_LT(took, 10s);  // far below the 30 s of polls
}

TEST(WorkerOwnership, WhatACrashedWorkerStartedIsKilled) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  state.worker_entry = testing::entry_with_sleepers(fixture.root());
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t in_group = testing::read_pid(fixture.root() / "in_group.pid");
  const pid_t own_session = testing::read_pid(fixture.root() / "own_session.pid");
  ASSERT_GT(in_group, 0);
  ASSERT_GT(own_session, 0);
  ASSERT_FALSE(testing::process_gone(in_group));
  ASSERT_FALSE(testing::process_gone(own_session));

  ::kill(running_worker(), SIGKILL);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(in_group); }, 5s));
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(own_session); }, 5s));
  EXPECT_FALSE(check_worker_health(state));
}

TEST(WorkerOwnership, StoppingTheWorkerKillsWhatItStarted) {
  WorkerFixture fixture;
  auto& state = fixture.state();
  state.worker_entry = testing::entry_with_sleepers(fixture.root());
  ASSERT_TRUE(ensure_worker_healthy(state));
  const pid_t own_session = testing::read_pid(fixture.root() / "own_session.pid");
  ASSERT_GT(own_session, 0);
  stop_worker_process(state);
  EXPECT_TRUE(testing::live_descendants_running("sleep").empty());
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(own_session); }, 5s));
}

}  // namespace
}  // namespace corvane
