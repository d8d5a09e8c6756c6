// Runs whose worker streams without end: the app's memory stays bounded while the client reads and after it has
// gone, and the worker's run is stopped through its signal route once the client has gone or the kept text passes
// its limit.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/run_routes.hpp"
#include "rest_api/run_stream.hpp"
#include "rest_api/worker_relay.hpp"
#include "run_fixture.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

constexpr long kRssBudgetKib = 20 * 1024;  // 20 MiB above the idle figure
constexpr auto kStopDeadline = std::chrono::seconds(60);

// Resident memory of this process (the app's server, relays and folds run here; the worker is another process).
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A flow the stand-in answers with events of `kind` and no end.
json endless_flow(const char* kind) {
  return {{"id", "endless"}, {"nodes", json::array()}, {"standin", {{"fast_events", -1}, {"fast_event", kind}}}};
}

// A client connection that reads the answer piece by piece and can leave at any moment.
class Reader {
 public:
  Reader(std::uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;  // not connected
    // A read that gets nothing for this long fails the test instead of holding it.
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kStopDeadline).count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string body = "{}";
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n" + body;
    if (connected_)
      connected_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~Reader() { leave(); }
  bool connected() const { return connected_; }
  // Reads the next piece; empty at the end of the answer or when nothing came within kStopDeadline.
  std::string read() {
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  void leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class RunBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.ensure_worker();
    // One short run first, so the idle figure holds what any run brings (threads, connections, buffers).
    fx.write_flow("short", {{"id", "short"}, {"nodes", json::array()}});
    ASSERT_EQ(fx.post("/api/v1/flows/short/run", "{}").status, 200);
    idle_kib = rss_kib();
    fx.worker_call("DELETE", "/__journal");
  }

  // The stop signals the worker received for runs whose id starts with `prefix`.
  int stop_signals(const std::string& prefix) {
    int count = 0;
    auto journal = fx.worker_call("GET", "/__journal");
    for (const auto& entry : journal["entries"]) {
      if (!entry.value("path", "").starts_with("/runner/signal/" + prefix)) continue;
      if (json::parse(entry.value("body", ""), nullptr, false) == json({{"signal", "stop"}})) ++count;
    }
    return count;
  }
  bool worker_runs_nothing() { return fx.worker_call("GET", "/runner/runs")["runs"] == json::array(); }

  // Waits until the worker has had the stop signal and no run is left, keeping an eye on the memory meanwhile.
  void expect_run_stopped(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    while (!(stop_signals(prefix) == 1 && worker_runs_nothing())) {
      ASSERT_LT(rss_kib() - idle_kib, kRssBudgetKib) << "the app's memory grows after the client has gone";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker's run was never stopped";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(rss_kib() - idle_kib, kRssBudgetKib);
  }

  // How many requests the worker got on `path` (it may hold them unanswered).
  std::size_t requests_to(const std::string& path) {
    std::size_t count = 0;
    const auto journal = fx.worker_call("GET", "/__journal");
    for (const auto& entry : journal["entries"]) count += entry.value("path", "") == path;
    return count;
  }
  void wait_for_requests(const std::string& path, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    while (requests_to(path) < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never got " << path;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  RunFixture fx;
  long idle_kib = 0;
};

// The flag the server sets once a request's client has gone; the test flips it.
ClientGoneFlag leaving_client(std::shared_ptr<std::atomic<bool>>& flip) {
  flip = std::make_shared<std::atomic<bool>>(false);
  return flip;
}

// A sync run's answer: "whole" for status "completed" with a response of `response_bytes` letters, else the error
// text. Read by search rather than by a JSON reader, so that many large answers cost the test little.
std::string outcome_of(const RawReply& reply, std::size_t response_bytes) {
  if (reply.status != 200) return "HTTP " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200);
  if (reply.body.find(R"("status":"completed")") != std::string::npos) {
    const std::string letters = R"("response":")" + std::string(response_bytes, 'a') + "\"";
    return reply.body.find(letters) != std::string::npos ? "whole" : "cut";
  }
  const std::string key = R"("error":")";
  const auto at = reply.body.find(key);
  if (at == std::string::npos) return "no error: " + reply.body.substr(0, 200);
  return reply.body.substr(at + key.size(), reply.body.find('"', at + key.size()) - at - key.size());
}

TEST_F(RunBounds, StreamedRunThatNeverEndsHoldsLittleAndStopsWhenTheClientLeaves) {
  fx.write_flow("endless", endless_flow("text_delta"));
  Reader client(fx.port(), "/api/v1/flows/endless/stream");
  ASSERT_TRUE(client.connected());
  std::size_t received = 0;
  long peak = 0;
  while (received < (48u << 20)) {  // far more than any buffer would hold
    auto piece = client.read();
    ASSERT_FALSE(piece.empty()) << "the stream ended after " << received << " bytes";
    received += piece.size();
    peak = std::max(peak, rss_kib() - idle_kib);
  }
  EXPECT_LT(peak, kRssBudgetKib) << "while the client reads";
  client.leave();
  expect_run_stopped("stream_endless_");
}

TEST_F(RunBounds, SyncRunStopsWhenTheClientLeaves) {
  fx.write_flow("endless", endless_flow("text_delta"));
  Reader client(fx.port(), "/api/v1/flows/endless/run");
  ASSERT_TRUE(client.connected());
  // The head comes as soon as the worker has taken the run; the answer itself waits for the run's end.
  auto head = client.read();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  client.leave();
  expect_run_stopped("api_endless_");
}

TEST_F(RunBounds, AnEventLineWithoutEndIsCutAtTheLimitForEveryKindOfRun) {
  fx.write_flow("endless", endless_flow("long_line"));
  // The synchronous answer.
  auto reply = fx.post("/api/v1/flows/endless/run", "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto answer = json::parse(reply.body);
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error"], kRunOutputTooLarge);
  expect_run_stopped("api_endless_");

  // The streamed answer ends with the error chunk.
  reply = fx.post("/api/v1/flows/endless/stream", "{}");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(json({{"error", {{"message", kRunOutputTooLarge}}}}).dump()), std::string::npos)
      << reply.body.substr(0, 200);
  EXPECT_TRUE(reply.body.ends_with("data: [DONE]\n\n"));
  expect_run_stopped("stream_endless_");

  // The job fails with the same text.
  auto queued = json::parse(fx.post("/api/v1/flows/endless/queue", "{}").body);
  const std::string job = queued.value("id", "");
  ASSERT_FALSE(job.empty()) << queued;
  expect_run_stopped("fjob_" + job);
  json record;
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  do {
    record = json::parse(fx.get("/api/v1/flow-jobs/" + job).body);
    if (record["status"] != "error") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (record["status"] != "error" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(record["error"], kRunOutputTooLarge);
}

TEST_F(RunBounds, RunsWhoseWorkerNeverSendsTheHeadEndWhenTheirClientLeaves) {
  fx.write_flow("hung", {{"id", "hung"}, {"nodes", json::array()}});
  fx.set_faults({{"hang_route", "POST /runner/run"}});
  struct Case {
    const char* name;
    const char* prefix;
    std::function<HttpResponse(ClientGoneFlag)> call;
  };
  auto worker = fx.worker_ptr();
  const std::vector<Case> cases = {
      {"sync run", "api_hung_", [&](ClientGoneFlag gone) { return run_flow_sync(worker, "hung", {}, gone); }},
      {"stream", "stream_hung_", [&](ClientGoneFlag gone) { return start_flow_stream(worker, "hung", {}, gone); }},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    std::shared_ptr<std::atomic<bool>> flip;
    auto gone = leaving_client(flip);
    auto answer = std::async(std::launch::async, [&] { return c.call(gone); });
    wait_for_requests("/runner/run", ++sent);  // the worker holds the run and sends no head
    flip->store(true);
    ASSERT_EQ(answer.wait_for(kStopDeadline), std::future_status::ready) << c.name << ": the handler still waits";
    EXPECT_EQ(answer.get().status, 503) << c.name;
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    while (stop_signals(c.prefix) != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << c.name << ": the worker's run was never stopped";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  while (live_stream_relays() != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream's relay task never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(RunBounds, RelaysWhoseWorkerNeverAnswersEndWhenTheirClientLeaves) {
  fx.set_faults({{"hang_route", "GET /runner/executions,POST /run/"}});
  struct Case {
    const char* method;
    std::string path;
    std::optional<json> body;
  };
  const std::vector<Case> cases = {
      {"GET", "/runner/executions", std::nullopt},
      {"POST", "/run/any", json::object()},
  };
  for (const auto& c : cases) {
    std::shared_ptr<std::atomic<bool>> flip;
    auto gone = leaving_client(flip);
    auto answer = std::async(std::launch::async, [&] {
      return relay_to_worker(fx.worker(), c.method, c.path, c.body, RelayOptions{.gone = gone});
    });
    wait_for_requests(c.path, 1);
    flip->store(true);
    ASSERT_EQ(answer.wait_for(kStopDeadline), std::future_status::ready) << c.path << ": the relay still waits";
    auto reply = answer.get();
    EXPECT_EQ(reply.status, 503) << c.path;
    EXPECT_EQ(json::parse(reply.body)["error"], kClientGone) << c.path;
  }
}

TEST_F(RunBounds, AnOutputLineOfTheLimitIsKeptWholeAndOneByteMoreIsRefused) {
  const std::string prefix = R"({"type":"flow_output","output":{"response":")";
  const std::size_t whole = kRunKeptLimit - prefix.size() - 3;  // the line ends with "}} before its line feed
  struct Case {
    std::size_t bytes;
    std::string outcome;
  };
  for (const auto& c : {Case{whole, "whole"}, Case{whole + 1, kRunOutputTooLarge}}) {
    fx.write_flow("big", {{"id", "big"}, {"nodes", json::array()}, {"standin", {{"output_bytes", c.bytes}}}});
    EXPECT_EQ(outcome_of(fx.post("/api/v1/flows/big/run", "{}"), c.bytes), c.outcome) << c.bytes;
  }
}

TEST_F(RunBounds, ManyNearCapRunsAtOnceStayWithinTheBudget) {
  constexpr int kRuns = 64;
  const std::size_t bytes = kRunKeptLimit - 1024;
  fx.write_flow("big", {{"id", "big"}, {"nodes", json::array()}, {"standin", {{"output_bytes", bytes}}}});
  std::vector<std::string> outcomes(kRuns);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRuns; ++i) {
    clients.emplace_back([&, i] { outcomes[i] = outcome_of(fx.post("/api/v1/flows/big/run", "{}"), bytes); });
  }
  for (auto& client : clients) client.join();
  int whole = 0;
  int refused = 0;
  for (const auto& outcome : outcomes) {
    whole += outcome == "whole";
    refused += outcome == kRunOutputBudgetExceeded;
    EXPECT_TRUE(outcome == "whole" || outcome == kRunOutputBudgetExceeded) << outcome.substr(0, 200);
  }
  EXPECT_GE(whole, 1);
  EXPECT_LE(run_output_budget().peak(), kRunOutputBudget);
  // A run refused while it read stops the worker's; one refused once the worker had ended needs no signal.
  EXPECT_LE(stop_signals("api_big_"), refused);
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  while (run_output_budget().held() != 0 || !worker_runs_nothing()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "runs still hold " << run_output_budget().held();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace corvane::testing
