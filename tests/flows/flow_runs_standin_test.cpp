// Window runs against the stand-in worker, launched through the real guard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "flow_fixture.hpp"
#include "flows/flow_files.hpp"
#include "flows/flow_runs.hpp"
#include "flows/flow_state.hpp"
#include "standin_worker_state.hpp"
#include "state/worker_port.hpp"
#include "support/kept_until_exit.hpp"

namespace corvane::flows {
namespace {

using testing::RecordingEmitter;
using namespace std::chrono_literals;

// Events are compared with this as whole text, so it has to match the compact form the runs emit,
// byte for byte.
const std::string kEnd = R"({"type":"flow_stream_end"})";

// Encodes raw bytes for the scripted chunks below. A JSON string cannot carry half of a UTF-8
// character, so chunks that cut one have to travel as base64. The two bytes "Ti" give "VGk=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around to a huge number for inputs
  // shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts to unsigned char, bytes above 0x7F could be negative and would spoil the
    // higher bits of n.
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  // One or two bytes are left over here. One byte gives two characters and two '=' signs, two
  // bytes give three characters and one '='.
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

class StandinRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worker_ = new testing::StandinWorkerState();
    // The state is borrowed from worker_, which is why the teardown deletes only worker_.
    state_ = &worker_->state();
  }
  static void TearDownTestSuite() { delete worker_; }

  // An emitter that outlives every forwarding task of the suite.
  static RecordingEmitter& new_emitter() {
    // Each run gets its own emitter, so wait_for_end cannot mistake the end event of an earlier
    // run for its own.
    return corvane::testing::keep_until_exit(std::make_unique<RecordingEmitter>());
  }

  static WindowRunArgs run_args(Json flow, std::string run_id) {
    return WindowRunArgs{.flow = std::move(flow),
                         .run_id = std::move(run_id),
                         .input_vars = std::nullopt,
                         .profile_id = std::nullopt,
                         .headless_override = true,
                         .keep_tab = std::nullopt};
  }

  // The counter keeps two ids made in the same millisecond apart, for example run_1700000000000_t1
  // and run_1700000000000_t2. It is a plain int, so ids should be made on the test thread only.
  static std::string next_run_id() {
    static int counter = 0;
    return "run_" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()) +
           "_t" + std::to_string(++counter);
  }

  // Waits until the end event (the last of every run) has been emitted.
  static std::vector<std::string> wait_for_end(const RecordingEmitter& emitter,
                                               std::chrono::seconds limit = std::chrono::seconds(40)) {
    // Polls a snapshot of the payloads every 20 ms, on the steady clock so that a change of the
    // system time cannot stretch or cut the wait. On a timeout the test is marked failed but goes
    // on with the events so far, so callers check the size before they index from the back.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = emitter.payloads();
      if (!events.empty() && events.back() == kEnd) return events;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no end event within the limit";
    return emitter.payloads();
  }

  // Waits for the start of a node: the run is then at that node or waiting in it.
  static bool wait_for_node(const RecordingEmitter& emitter, const std::string& node_id) {
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Every pass scans from the first event, so a node that started before this call is found as
      // well.
      for (const auto& event : emitter.payloads()) {
        auto value = Json::parse(event);
        // The is_object check has to come first, because value() throws on anything but an object.
        if (value.is_object() && value.value("type", "") == "node_start" && value.value("node_id", "") == node_id) {
          return true;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // A timeout is not recorded as a failure here, so callers have to assert the result.
    return false;
  }

  static std::vector<std::string> types_of(const std::vector<std::string>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) {
      auto value = Json::parse(event);
      // Events without a type become "?" and are not dropped, so that an index into the types is
      // also an index into the events.
      types.push_back(value.is_object() ? value.value("type", "?") : "?");
    }
    return types;
  }

  static std::vector<std::string> run(Json flow) {
    auto& emitter = new_emitter();
    auto started =
        start_window_run(state_flow_worker(*state_), emitter, nullptr, run_args(std::move(flow), next_run_id()));
    // ASSERT_TRUE needs a function that returns void, so this is only an expectation. If the start
    // is refused, the wait below still runs to its limit.
    EXPECT_TRUE(started) << started.error();
    return wait_for_end(emitter);
  }

  static inline testing::StandinWorkerState* worker_ = nullptr;
  static inline WorkerState* state_ = nullptr;
};

TEST_F(StandinRuns, BuiltInFlowRunsNodeByNodeInOrder) {
  auto flow = load_flow(flow_folders(*state_), "test-browser-search");
  ASSERT_TRUE(flow) << flow.error();
  auto& emitter = new_emitter();
  auto args = run_args(*flow, next_run_id());
  args.input_vars = Json{{"query", "Tiếng Việt"}};
  auto started = start_window_run(state_flow_worker(*state_), emitter, nullptr, args);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, args.run_id);

  auto events = wait_for_end(emitter);
  auto types = types_of(events);
  // Guards the size() - 2 arithmetic below, which would wrap around on a list that is too short.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "flow_start");
  EXPECT_EQ(Json::parse(events.front())["run_id"], args.run_id);
  // The end event is the last one, so the outcome of the run sits just before it.
  EXPECT_EQ(types[types.size() - 2], "flow_done");
  EXPECT_EQ(Json::parse(events[events.size() - 2])["success"], true);
  std::vector<std::string> started_nodes, finished_nodes, expected;
  for (const auto& event : events) {
    auto value = Json::parse(event);
    if (value["type"] == "node_start") started_nodes.push_back(value["node_id"]);
    if (value["type"] == "node_done") finished_nodes.push_back(value["node_id"]);
  }
  // The document order of the nodes is the expected run order. Comparing whole lists also catches
  // a node that is skipped, repeated or started but never finished.
  for (const auto& node : (*flow)["nodes"]) expected.push_back(node["id"]);
  EXPECT_EQ(started_nodes, expected);
  EXPECT_EQ(finished_nodes, expected);
  for (const auto& name : emitter.names()) EXPECT_EQ(name, "runner-event");
}

TEST_F(StandinRuns, LinesArriveWholeAndUnchanged) {
  // A character cut between two chunks, a CRLF line, a blank line, and a last line without a line feed.
  const std::string viet = "{\"message\":\"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t\",\"type\":\"log\"}";
  // The character is the three bytes E1 BA BF. Cutting at BA leaves E1 at the end of the first
  // chunk and BA BF at the start of the second, so decoding each chunk on its own would damage it.
  const auto cut = viet.find('\xBA');
  Json flow = {{"id", "scripted"},
               {"standin",
                {{"delay_ms", 60},
                 {"chunks_b64",
                  {base64("{\"type\":\"flow_start\",\"n\":[1,2.5]}\r\n\n" + viet.substr(0, cut)),
                   base64(viet.substr(cut) + "\n{\"b\":{\"y\":1,\"x\":2},\"a\":null}\n"),
                   base64("{\"type\":\"flow_done\",\"success\":true}")}}}}};
  // Five events are expected: the CRLF is stripped, the blank line gives nothing, and the last
  // line counts without its line feed. Objects come out compact with sorted keys, so "n" precedes
  // "type"; viet already has its keys in that order and compares as it is.
  EXPECT_EQ(run(flow),
            (std::vector<std::string>{R"({"n":[1,2.5],"type":"flow_start"})", viet, R"({"a":null,"b":{"x":2,"y":1}})",
                                      R"({"success":true,"type":"flow_done"})", kEnd}));
}

TEST_F(StandinRuns, WorkerFaultsEndWithTheirEventsAndTheEndEvent) {
  // A split character and a missing last line feed from the worker's own run.
  auto faulty =
      run(Json{{"id", "faulty"}, {"nodes", Json::array()}, {"standin", {{"fault", "split_utf8,no_final_lf"}}}});
  auto types = types_of(faulty);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[types.size() - 2], "flow_done");
  bool saw_log = false;
  for (const auto& event : faulty) {
    // The search is for the complete bytes within one event, so a character that was replaced or
    // spread over two events would not match.
    if (event.find("Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t") != std::string::npos) saw_log = true;
  }
  EXPECT_TRUE(saw_log);

  auto refused = run(Json{{"id", "refused"}, {"standin", {{"status", 503}, {"body", "worker busy"}}}});
  // A refusal by status gives just two events: the response body wrapped in an error, then the end
  // event. No flow_start appears.
  EXPECT_EQ(refused, (std::vector<std::string>{R"({"error":"Runner error: worker busy","type":"error"})", kEnd}));

  auto broken = run(Json{{"id", "broken"}, {"nodes", Json::array()}, {"standin", {{"fault", "early_close"}}}});
  // Here the stream breaks after it has begun, so flow_start comes first, then the error, then the
  // end event.
  ASSERT_GE(broken.size(), 3u);
  auto error = Json::parse(broken[broken.size() - 2]);
  EXPECT_EQ(error["type"], "error");
  // Only the prefix is fixed; the rest of the text is left open.
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("Stream error: ")) << broken[broken.size() - 2];
  EXPECT_EQ(types_of(broken).front(), "flow_start");
}

TEST_F(StandinRuns, RefusedConnectionEndsWithTheEndEvent) {
  auto worker = state_flow_worker(*state_);
  const auto closed_port = pick_worker_port("127.0.0.1", 0);
  // The health check is replaced by one that reports success at once, so the run gets as far as
  // connecting to the port, where the failure is wanted.
  worker.ensure_healthy = [] { return Status{}; };
  worker.base_url = [closed_port] { return "http://127.0.0.1:" + std::to_string(closed_port); };
  auto& emitter = new_emitter();
  // Starting must succeed even though nothing can be reached: the connection failure arrives
  // later, as an event.
  ASSERT_TRUE(start_window_run(worker, emitter, nullptr, run_args(Json::object(), next_run_id())));
  auto events = wait_for_end(emitter);
  ASSERT_EQ(events.size(), 2u);
  auto error = Json::parse(events[0]);
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("Failed to connect to runner: ")) << events[0];
  EXPECT_EQ(events[1], kEnd);
}

TEST_F(StandinRuns, StopAndSignalsReachTheRun) {
  auto flow = load_flow(flow_folders(*state_), "login-and-post");
  ASSERT_TRUE(flow) << flow.error();
  auto worker = state_flow_worker(*state_);

  // A signal lets the paused run go on; stop ends the next pause.
  auto& emitter = new_emitter();
  const auto run_id = next_run_id();
  ASSERT_TRUE(start_window_run(worker, emitter, nullptr, run_args(*flow, run_id)));
  // The signal is sent only once the run has started this node, so that there is a pause for it to
  // end.
  ASSERT_TRUE(wait_for_node(emitter, "sign_in"));
  ASSERT_TRUE(send_run_signal(worker, run_id, "confirm_login", kSignalFailedText));
  ASSERT_TRUE(wait_for_node(emitter, "check_draft"));
  ASSERT_TRUE(send_run_signal(worker, run_id, "stop", kStopFailedText));
  auto events = wait_for_end(emitter);
  ASSERT_GE(events.size(), 3u);
  // A stopped run ends with three events in this order: the error, an unsuccessful flow_done and
  // the end event.
  EXPECT_EQ(events[events.size() - 3], R"({"error":"stopped","type":"error"})");
  EXPECT_EQ(events[events.size() - 2], R"({"success":false,"type":"flow_done"})");
  auto types = types_of(events);
  EXPECT_NE(std::find(types.begin(), types.end(), "login_required"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "human_pause"), types.end());

  // The worker's refusal of a run it does not know is not read: only an unreachable worker fails.
  EXPECT_TRUE(send_run_signal(worker, run_id, "stop", kStopFailedText));
  EXPECT_TRUE(send_run_signal(worker, "run_unknown", "close", kSignalFailedText));
  // The change is made on a copy, so worker keeps its real address.
  auto down = worker;
  down.base_url = [] { return std::string("http://127.0.0.1:1"); };
  EXPECT_TRUE(send_run_signal(down, run_id, "close", kSignalFailedText).error().starts_with("Failed to signal run: "));
}

}  // namespace
}  // namespace corvane::flows
