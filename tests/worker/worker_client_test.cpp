/*
 * Checks how worker health is judged and when the token header is sent, against an in-process fake
 * HTTP worker. A test prepares a WorkerState that points at the fake, chooses the reply, then
 * calls the client functions and compares the verdict with what the fake saw. An unpinned port
 * needs a matching instance id and a listener owned by the tracked process, while a pinned port
 * needs just a 2xx reply.
 */
#include "worker/worker_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "state/worker_state.hpp"
#include "worker/fake_worker.hpp"
#include "worker/worker_commands.hpp"
#include "worker/worker_process.hpp"

namespace corvane {
namespace {

using testing::FakeWorker;

struct StatusReply {
  int status;
  std::string body;
};

// A fake worker whose "/worker-status" answers `reply`, counting requests and recording the token header.
struct HealthBench {
  FakeWorker worker;
  StatusReply reply{200, ""};
  // Atomic because the handler runs while the test thread is blocked in the health check, so the
  // two fields are shared between threads.
  std::atomic<int> requests{0};
  std::atomic<bool> token_seen{false};
  WorkerState state;

  // The handler captures this and reads the reply when a request arrives, so a test may set the
  // reply after construction, but the bench must stay where it was built.
  HealthBench() {
    worker.routes().Get("/worker-status", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (req.has_header("x-corvane-worker-token")) token_seen = true;
      res.status = reply.status;
      if (!reply.body.empty()) res.set_content(reply.body, "application/json");
    });
    state.worker_host = "127.0.0.1";
    state.worker_port = static_cast<std::uint16_t>(worker.port());
    // A real token is set so that its absence from the request shows the health check leaves it
    // out, not that there was none to send.
    state.worker_token = "secret-token";
    // This test process holds the fake's listener, so it stands for the launched worker.
    *state.worker_process.lock("").value() = std::make_shared<WorkerProcess>(platform::ChildProcess(::getpid()));
  }
};

TEST(WorkerHealth, UnpinnedPortNeedsTheCurrentInstance) {
  struct Case {
    const char* name;
    StatusReply reply;
    bool healthy;
  };
  // The rows after the first each break one condition: the id matches, the status is a success,
  // the body is a JSON object, and its instance is a string.
  const std::vector<Case> cases = {
      {"current id", {200, R"({"instance":"inst-now","version":"x"})"}, true},
      {"earlier id", {200, R"({"instance":"inst-old"})"}, false},
      {"503 with the current id", {503, R"({"instance":"inst-now"})"}, false},
      {"plain text", {200, "worker ok"}, false},
      {"number", {200, R"({"instance":5})"}, false},
      {"array", {200, R"(["instance"])"}, false},
      {"no body", {204, ""}, false},
  };
  for (const auto& c : cases) {
    HealthBench bench;
    *bench.state.worker_instance_id.lock("").value() = "inst-now";
    bench.reply = c.reply;
    EXPECT_EQ(check_worker_health(bench.state), c.healthy) << c.name;
    // Counted before worker_status is called below, which may send a request of its own.
    EXPECT_EQ(bench.requests.load(), 1) << c.name;
    EXPECT_FALSE(bench.token_seen.load()) << c.name;
    // The launched worker runs and holds the port, but any reply that is not healthy is a worker not running.
    EXPECT_EQ(worker_status(bench.state)["message"], c.healthy ? "Worker is running" : "Worker is not running")
        << c.name;
  }
}

TEST(WorkerHealth, TheCurrentInstanceCountsOnlyFromAListenerOfTheLaunchedProcess) {
  // A program that knows the instance id but is not the launched worker (or below it) is down.
  struct Case {
    const char* name;
    std::function<void(WorkerState&)> track;
    bool healthy;
  };
  // A live process that does not hold the fake's port, so tracking it makes the listener belong to
  // somebody else.
  platform::SpawnOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto other = platform::spawn_process(sleeper);
  ASSERT_TRUE(other) << other.error();
  const pid_t other_pid = other->pid();
  const std::vector<Case> cases = {
      {"this process", [](WorkerState&) {}, true},
      {"nothing tracked", [](WorkerState& s) { *s.worker_process.lock("").value() = nullptr; }, false},
      {"another process tracked",
       [&](WorkerState& s) {
         *s.worker_process.lock("").value() = std::make_shared<WorkerProcess>(platform::ChildProcess(other_pid));
       },
       false},
      {"broken slot lock", [](WorkerState& s) { s.worker_process.poison_for_test(); }, false},
  };
  for (const auto& c : cases) {
    HealthBench bench;
    *bench.state.worker_instance_id.lock("").value() = "inst-now";
    bench.reply = {200, R"({"instance":"inst-now"})"};
    // The bench already tracks this process; the row then keeps, replaces, clears or breaks that
    // slot. The reply is the same in all rows, so ownership alone decides the verdict.
    c.track(bench.state);
    EXPECT_EQ(check_worker_health(bench.state), c.healthy) << c.name;
    EXPECT_FALSE(bench.token_seen.load()) << c.name;
  }
  other->kill_group_and_wait();
}

TEST(WorkerHealth, PinnedPortTakesAny2xx) {
  struct Case {
    const char* name;
    StatusReply reply;
    bool healthy;
  };
  // A pinned port is judged by status alone: a missing body, plain text and a foreign instance all
  // pass with 2xx, while valid JSON does not rescue a 404.
  const std::vector<Case> cases = {
      {"204 without body", {204, ""}, true},
      {"200 not json", {200, "hello"}, true},
      {"other instance", {200, R"({"instance":"someone"})"}, true},
      {"500", {500, R"({"instance":""})"}, false},
      {"503", {503, ""}, false},
      {"404", {404, R"({"ok":true})"}, false},
  };
  for (const auto& c : cases) {
    HealthBench bench;
    bench.state.worker_port_pinned = true;  // instance id stays empty
    bench.reply = c.reply;
    EXPECT_EQ(check_worker_health(bench.state), c.healthy) << c.name;
    EXPECT_FALSE(bench.token_seen.load()) << c.name;
    // Something holds the port and answers: outside 2xx that is a worker not running, not one that does not answer.
    EXPECT_EQ(worker_status(bench.state)["message"], c.healthy ? "Worker is running" : "Worker is not running")
        << c.name;
  }
}

TEST(WorkerHealth, NoRequestWithoutAnInstanceAndNothingListeningIsDown) {
  HealthBench bench;
  // The reply's empty instance equals the state's empty id, so a plain comparison would call it
  // healthy. The zero request count below shows the check gives up before asking.
  bench.reply = {200, R"({"instance":""})"};
  EXPECT_FALSE(check_worker_health(bench.state));
  bench.state.worker_instance_id.poison_for_test();  // a broken lock counts as the empty id
  EXPECT_FALSE(check_worker_health(bench.state));
  EXPECT_EQ(bench.requests.load(), 0);
  EXPECT_EQ(worker_status(bench.state).dump(), R"({"ok":false,"message":"Worker is not running"})");

  // Pinning removes the need for an instance id, so this check gets past that condition and fails
  // for want of a listener.
  WorkerState nobody;
  nobody.worker_host = "127.0.0.1";
  nobody.worker_port = 1;
  nobody.worker_port_pinned = true;
  EXPECT_FALSE(check_worker_health(nobody));
}

TEST(WorkerHealth, StatusCommandAnswersRunning) {
  HealthBench bench;
  *bench.state.worker_instance_id.lock("").value() = "inst-now";
  bench.reply = {200, R"({"instance":"inst-now"})"};
  EXPECT_EQ(worker_status(bench.state).dump(), R"({"ok":true,"message":"Worker is running"})");
}

TEST(WorkerClient, TokenHeaderOnlyWhenItCanBeAHeaderValue) {
  struct Case {
    std::string token;
    bool sent;
  };
  // Tab and bytes from 0x80 up may be sent, while line feed, NUL and DEL may not. The NUL row
  // gives its length of 5 because a plain literal would end at the NUL and become the valid token
  // "nul".
  const std::vector<Case> cases = {
      {"plain-token_43", true},          {"with\ttab", true}, {"high\xC3\xA9\xFF", true}, {"line\nfeed", false},
      {std::string("nul\0x", 5), false}, {"del\x7F", false},
  };
  for (const auto& c : cases) {
    FakeWorker worker;
    // A marker instead of an empty string, so a header that was sent empty would not pass for one
    // that was left out.
    std::string seen = "<absent>";
    worker.routes().Get("/runner/node-types", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("x-corvane-worker-token")) seen = req.get_header_value("x-corvane-worker-token");
      res.set_content("[]", "application/json");
    });
    WorkerState state;
    state.worker_host = "127.0.0.1";
    state.worker_port = static_cast<std::uint16_t>(worker.port());
    state.worker_port_pinned = true;  // the in-process fake is not a launched worker
    state.worker_token = c.token;
    auto client = build_worker_client(state);
    auto reply = client.get(worker_base_url(state) + "/runner/node-types");
    // The request must succeed in the unsendable rows too: the header is dropped, the call is not
    // refused.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(seen, c.sent ? c.token : "<absent>");
  }
}

}  // namespace
}  // namespace corvane
