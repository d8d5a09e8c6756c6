// The run and stream routes against the real server and the stand-in worker: what the worker receives, the
// answers, the worker's faults, and a client that leaves in the middle of a stream.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "rest_api/flow_run_prepare.hpp"
#include "rest_api/run_stream.hpp"
#include "run_fixture.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// dump() without an indent writes no raw newlines, and a newline inside a string is escaped, so
// each event stays on exactly one line of the scripted stream.
std::string line(const json& event) { return event.dump() + "\n"; }

// The script reports a node error and then a successful flow_done. The answer keeps both: status
// and success follow flow_done, while error still carries "A".
TEST(RunRoute, FoldsTheStreamAndSendsTheRunRequest) {
  RunFixture fx;
  fx.write_flow("greet", RunFixture::scripted_flow({line({{"type", "node_error"}, {"error", "A"}}),
                                                    line({{"type", "flow_output"}, {"output", {{"response", "hi"}}}}),
                                                    line({{"type", "flow_done"}, {"success", true}})}));
  auto reply =
      fx.post("/api/v1/flows/greet/run", R"({"inputs":[1,2],"options":{"keep_tab":false},"profileId":"nobody"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");
  auto answer = json::parse(reply.body);
  EXPECT_TRUE(answer["runId"].get<std::string>().starts_with("api_greet_"));
  // Compared as raw text because json sorts object keys when it parses, which would hide the
  // order. The body has to begin with runId, directly followed by flowId.
  EXPECT_EQ(reply.body.substr(0, reply.body.find("\"flowId\"")), "{\"runId\":" + answer["runId"].dump() + ",");
  EXPECT_EQ(answer["flowId"], "greet");
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["output"], json({{"response", "hi"}}));
  EXPECT_EQ(answer["error"], "A");
  // Holds only for an integer written without sign or fraction, so -1 or 12.0 would fail here.
  EXPECT_TRUE(answer["durationMs"].is_number_unsigned());

  auto sent = fx.journal_bodies("/runner/run");
  ASSERT_EQ(sent.size(), 1u);
  // The caller and the worker see the same id, so a run can be found in the worker by the id in
  // the answer.
  EXPECT_EQ(sent[0]["run_id"], answer["runId"]);
  EXPECT_EQ(sent[0]["source"], "rest");
  EXPECT_EQ(sent[0]["vars"], json::array({1, 2}));
  EXPECT_EQ(sent[0]["keep_tab"], false);
  EXPECT_EQ(sent[0]["profile_id"], "nobody");  // the camelCase key is read; the unknown profile adds no launch keys
  for (const char* key : {"profile_dir", "browser_type", "headless", "proxy", "locale"}) {
    EXPECT_FALSE(sent[0].contains(key)) << key;
  }
  // The flow was written under the name "greet" but carries the id "scripted". The worker gets the
  // document as stored, and the name in the URL does not replace its id.
  EXPECT_EQ(sent[0]["flow"]["id"], "scripted");
}

// The four requests share one fixture and its journal keeps growing, so at(0) to at(3) follow the
// order of the posts. A new request placed between them shifts the later indexes.
TEST(RunRoute, EmptyRequestSendsOnlyTheFlowAndLaunchKeys) {
  RunFixture fx;
  // A flow_done without success and without an error event gives status "error" while error stays
  // null, so a client cannot rely on error alone to detect a failed run.
  fx.write_flow("plain", RunFixture::scripted_flow({line({{"type", "flow_done"}, {"success", false}})}));
  auto reply = fx.post("/api/v1/flows/plain/run", R"({"profile_id":"p1","profileId":"p2","options":{}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto answer = json::parse(reply.body);
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error"], nullptr);
  EXPECT_EQ(answer["output"], nullptr);
  auto sent = fx.journal_bodies("/runner/run").at(0);
  EXPECT_EQ(sent["profile_id"], "p1");  // snake_case wins
  EXPECT_FALSE(sent.contains("keep_tab"));
  EXPECT_FALSE(sent.contains("vars"));

  reply = fx.post("/api/v1/flows/plain/run", "{}");
  sent = fx.journal_bodies("/runner/run").at(1);
  // No profile named is not the same as an unknown one: the profile_id key is left out, yet the
  // launch keys are sent. The unknown profile of the test above gets its id and no launch keys.
  EXPECT_FALSE(sent.contains("profile_id"));
  EXPECT_EQ(sent["browser_type"], "adspower");  // the default profile folder's launch settings
  EXPECT_TRUE(sent.contains("profile_dir"));

  // The run's inputs go by "inputs"; the simple run's "vars" is not a key of this body and is skipped. The API
  // document's boolean "options.headless" reaches the worker as the caller's choice, on both routes.
  reply = fx.post("/api/v1/flows/plain/run", R"({"vars":{"query":"curl vars"},"options":{"headless":true}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  sent = fx.journal_bodies("/runner/run").at(2);
  EXPECT_FALSE(sent.contains("vars"));
  EXPECT_EQ(sent["headless"], true);
  // The stream route posts to the same worker path as the run route, so this request is entry 3 of
  // the same journal.
  reply = fx.post("/api/v1/flows/plain/stream", R"({"inputs":{"query":"q"},"options":{"headless":false}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  sent = fx.journal_bodies("/runner/run").at(3);
  EXPECT_EQ(sent["vars"], json({{"query", "q"}}));
  EXPECT_EQ(sent["headless"], false);
}

// The statuses show the order of the checks: the characters of the id (400), then whether the flow
// exists (404), then whether it can be read and parsed (500). "a%20b" has no file either, yet
// answers 400 and not 404. "%C3%A9" is an accented letter in UTF-8, which does not count as
// alphanumeric here.
TEST(RunRoute, RefusalsBeforeTheWorker) {
  RunFixture fx;
  // A folder that bears a flow's file name exists, so the answer is 500 and not 404.
  std::filesystem::create_directories(fx.worker().user_flows_dir / "folder.json");
  // The temporary stream is closed at the end of this statement, so the cut-off JSON is on disk
  // before the first request.
  std::ofstream(fx.worker().user_flows_dir / "broken.json") << "{\"a\":";
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string error;  // prefix
  };
  const std::vector<Case> cases = {
      {"/api/v1/flows/a%20b/run", "{}", 400, "Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed"},
      {"/api/v1/flows/%C3%A9/run", "{}", 400, "Invalid flow ID: only alphanumeric, underscore, and hyphen are allowed"},
      {"/api/v1/flows/a%20b/stream", "{}", 400, "Invalid flow ID"},
      {"/api/v1/flows/missing/run", "{}", 404, "Flow not found: missing"},
      {"/api/v1/flows/missing/stream", "{}", 404, "Flow not found: missing"},
      {"/api/v1/flows/folder/run", "{}", 500, "Not a regular file: "},
      {"/api/v1/flows/broken/run", "{}", 500, "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto reply = fx.post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.header("content-type"), "application/json") << c.target;
    auto error = json::parse(reply.body, nullptr, false).value("error", "");
    EXPECT_TRUE(error.starts_with(c.error)) << c.target << ": " << reply.body;
    // The prefix test would let either route pass with the longer text. The full comparison pins
    // the difference: the run route explains which characters are allowed, the stream route
    // answers just "Invalid flow ID".
    if (c.status == 400) {
      EXPECT_EQ(error, c.error);
    }
  }
  // The body rules come first: a wrong type is 422 naming the record.
  auto reply = fx.post("/api/v1/flows/missing/run", R"({"options":{"keep_tab":"yes"}})");
  // The flow does not exist, so a 404 here would mean that the lookup had moved ahead of the
  // decoding of the body.
  EXPECT_EQ(reply.status, 422);
  EXPECT_NE(reply.body.find("keep_tab"), std::string::npos);
}

// Four entries with valid flow names, each unfit for its own reason. The run, stream and queue
// routes have to give the same text for each, so the check has to hold on all three paths.
TEST(RunRoute, FlowFilesThatAreNotRegularFilesOfTheFolderAreRefused) {
  RunFixture fx;
  const auto flows = fx.worker().user_flows_dir;
  const auto outside = flows.parent_path() / "outside-flow.json";
  std::ofstream(outside) << R"({"id":"outside","nodes":[]})";
  // The target is a readable flow document, so what gets it refused is its place outside the
  // folder and not its content.
  std::filesystem::create_symlink(outside, flows / "out.json");
  // Reading this device never reaches an end. The expected text is the one for links, so the link
  // is judged before the kind of file behind it.
  std::filesystem::create_symlink("/dev/zero", flows / "zero.json");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. A route
  // that opened it that way before looking at its type would hang instead of answering.
  ASSERT_EQ(::mkfifo((flows / "pipe.json").c_str(), 0600), 0);
  // The padding alone is 17 * 1,048,576 = 17,825,792 bytes, above the limit of 16,777,216. The
  // document is valid JSON, so only its size can cause the refusal.
  std::ofstream(flows / "big.json") << R"({"id":"big","pad":")" << std::string(17u << 20, 'a') << R"("})";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"out", "Link leads out of its folder: " + (flows / "out.json").string()},
      {"zero", "Link leads out of its folder: " + (flows / "zero.json").string()},
      {"pipe", "Not a regular file: " + (flows / "pipe.json").string()},
      {"big", "The file is larger than 16 MiB"},
  };
  for (const auto& [id, error] : files) {
    for (const char* route : {"run", "stream", "queue"}) {
      auto reply = fx.post("/api/v1/flows/" + id + "/" + route, "{}");
      EXPECT_EQ(reply.status, 500) << id << " " << route << ": " << reply.body;
      EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""), error) << id << " " << route;
    }
    auto read = fx.get("/api/v1/flows/" + id);
    EXPECT_EQ(read.status, 500) << id << ": " << read.body;
  }
  // The listing leaves such entries out, while reading one of them by its id answers 500.
  auto listed = json::parse(fx.get("/api/v1/flows").body, nullptr, false);
  for (const auto& summary : listed) {
    EXPECT_FALSE(std::set<std::string>({"out", "zero", "pipe", "big"}).contains(summary.value("id", ""))) << summary;
  }
  EXPECT_TRUE(fx.journal_bodies("/runner/run").empty());
}

// The flow itself is fine, so the request gets as far as starting the worker. A worker that cannot
// start is 503; one that answers with a failure or drops the connection is 502 in the tests below.
// The stream route can still answer with a plain status because no event has been sent yet.
TEST(RunRoute, WorkerThatCannotStartAnswers503) {
  RunFixture fx;
  fx.worker().worker_entry.reset();
  fx.write_flow("plain", RunFixture::scripted_flow({}));
  for (const char* route : {"run", "stream"}) {
    auto reply = fx.post(std::string("/api/v1/flows/plain/") + route, "{}");
    EXPECT_EQ(reply.status, 503) << route;
    EXPECT_NE(reply.body.find("Worker binary is missing"), std::string::npos) << reply.body;
  }
}

// How error is compared depends on status: for 200 an empty text means that JSON null is expected
// and other text is a prefix, while for other statuses the text has to match in full.
struct FaultCase {
  const char* name;
  json flow;
  int status;
  std::string status_field;  // of the 200 answer
  std::string error;         // prefix of the error text
};

TEST(RunRoute, WorkerFaults) {
  // A refusal by the worker becomes 502 with its body appended, so an empty body leaves "Worker
  // error: " with its trailing space. Once the worker has answered 200, faults go inside a 200
  // answer. HTML holds no flow_done, hence "error" with a null text. A drop after flow_done keeps
  // "completed" and adds the stream error; a drop before it gives "error", and the stream error
  // takes the place of the node's "A".
  const std::vector<FaultCase> cases = {
      {"500 with an empty body", {{"standin", {{"status", 500}, {"body", ""}}}}, 502, "", "Worker error: "},
      {"409 with a text", {{"standin", {{"status", 409}, {"body", "busy"}}}}, 502, "", "Worker error: busy"},
      {"HTML 200", {{"standin", {{"status", 200}, {"body", "<html><body>hi</body></html>"}}}}, 200, "error", ""},
      {"drop after flow_done", RunFixture::scripted_flow({line({{"type", "flow_done"}, {"success", true}})}, true), 200,
       "completed", "Stream error: "},
      {"drop mid-stream", RunFixture::scripted_flow({line({{"type", "node_error"}, {"error", "A"}})}, true), 200,
       "error", "Stream error: "},
  };
  RunFixture fx;
  for (const auto& c : cases) {
    // The same name is overwritten for each case, which works because the route reads the flow
    // file again for each request.
    fx.write_flow("faulty", c.flow);
    auto reply = fx.post("/api/v1/flows/faulty/run", "{}");
    ASSERT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    auto answer = json::parse(reply.body);
    if (c.status == 200) {
      EXPECT_EQ(answer["status"], c.status_field) << c.name;
      if (c.error.empty()) {
        EXPECT_EQ(answer["error"], nullptr) << c.name;
      } else {
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << c.name << ": " << reply.body;
      }
    } else {
      EXPECT_EQ(answer["error"].get<std::string>(), c.error) << c.name;
    }
  }
}

TEST(RunRoute, WorkerThatDropsTheConnectionBeforeAnswering) {
  RunFixture fx;
  fx.write_flow("plain", RunFixture::scripted_flow({}));
  // The worker is running before the fault is set, so the failure strikes the run request and not
  // the start of the worker, which would be 503.
  fx.ensure_worker();
  fx.set_faults({{"die_on_route", "POST /runner/run"}});
  auto reply = fx.post("/api/v1/flows/plain/run", "{}");
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with("Worker connection failed: "))
      << reply.body;
}

// Three claims on one base id are held together: the first gets it bare, the later ones get _2 and
// _3. The claim half of each pair keeps the id taken, so dropping it early would let another run
// use the same id.
TEST(RunIds, TakenIdGetsACountUntilItsRunEnds) {
  auto [first, first_claim] = claim_run_id("api_f_1700000000000");
  auto [second, second_claim] = claim_run_id("api_f_1700000000000");
  auto [third, third_claim] = claim_run_id("api_f_1700000000000");
  EXPECT_EQ(first, "api_f_1700000000000");
  EXPECT_EQ(second, "api_f_1700000000000_2");
  EXPECT_EQ(third, "api_f_1700000000000_3");
  second_claim.reset();
  // With the bare id and _3 still held, the freed _2 is given out again, so the count is the
  // lowest free one and not the next after the highest. The temporary pair, with its claim, is
  // gone at the end of the statement.
  EXPECT_EQ(claim_run_id("api_f_1700000000000").first, "api_f_1700000000000_2");
  first_claim.reset();
  third_claim.reset();
  EXPECT_EQ(claim_run_id("api_f_1700000000000").first, "api_f_1700000000000");
}

// 32 runs and 32 streams of one flow at once: each gets its own id, and the worker runs every one.
TEST(RunIds, ConcurrentRunsOfOneFlowNeverCollide) {
  RunFixture fx;
  fx.ensure_worker();
  fx.write_flow("same", RunFixture::scripted_flow({line({{"type", "flow_done"}, {"success", true}})}, false, 300));
  constexpr int kEach = 32;
  // Sized up front so that each thread writes only its own element and no lock is needed. Growing
  // the vector from the threads would be a data race.
  std::vector<RawReply> replies(2 * kEach);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2 * kEach; ++i) {
    // Each thread counts itself in and then spins until all 64 have arrived, so the posts start
    // nearly together and are likely to want the same base id. The index is captured by value
    // because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2 * kEach) std::this_thread::yield();
      replies[static_cast<std::size_t>(i)] =
          fx.post(i < kEach ? "/api/v1/flows/same/run" : "/api/v1/flows/same/stream", "{}");
    });
  }
  // The replies may be read only after these joins, which also make the threads' writes visible
  // here.
  for (auto& thread : threads) thread.join();
  // A set drops duplicates, so 32 entries from 32 runs prove that no two answers shared an id.
  std::set<std::string> sync_ids;
  for (int i = 0; i < 2 * kEach; ++i) {
    const auto& reply = replies[static_cast<std::size_t>(i)];
    ASSERT_EQ(reply.status, 200) << i << ": " << reply.body;
    if (i < kEach) {
      sync_ids.insert(json::parse(reply.body)["runId"].get<std::string>());
    } else {
      EXPECT_NE(reply.body.find("[DONE]"), std::string::npos) << reply.body;
    }
  }
  EXPECT_EQ(sync_ids.size(), static_cast<std::size_t>(kEach));
  // The stream requests keep no id from their answers, so their ids are checked through what the
  // worker received: 64 different ones across both routes.
  std::set<std::string> sent;
  for (const auto& body : fx.journal_bodies("/runner/run")) sent.insert(body["run_id"].get<std::string>());
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(2 * kEach));
  // The route's prefix, the flow's name, 13 digits and a count only when the id was taken, as in
  // api_same_1700000000000 and then api_same_1700000000000_2.
  const std::regex form(R"((api|stream)_same_\d{13}(_\d+)?)");
  for (const auto& id : sent) EXPECT_TRUE(std::regex_match(id, form)) << id;
}

// Four worker events become three messages. flow_start sends nothing by itself but supplies the id
// "r-1", text_delta becomes a content chunk, and flow_output is held until flow_done, whose
// closing chunk carries it as x_formatted. The [DONE] marker follows.
TEST(StreamRoute, HeadersAndExactChunks) {
  RunFixture fx;
  fx.write_flow("chat", RunFixture::scripted_flow({line({{"type", "flow_start"}, {"run_id", "r-1"}}),
                                                   line({{"type", "text_delta"}, {"delta", "Hel"}}),
                                                   line({{"type", "flow_output"}, {"output", {{"response", "Hel"}}}}),
                                                   line({{"type", "flow_done"}, {"success", true}})}));
  auto reply = fx.post("/api/v1/flows/chat/stream", R"({"inputs":{"prompt":"Hi","response_format":"markdown"}})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/event-stream");
  EXPECT_EQ(reply.header("cache-control"), "no-cache");
  // Tells nginx not to buffer the reply, which would otherwise hold chunks back from the client.
  EXPECT_EQ(reply.header("x-accel-buffering"), "no");
  // Comparing the whole body also pins the key order and the blank line that ends each message.
  EXPECT_EQ(
      reply.body,
      R"(data: {"choices":[{"delta":{"content":"Hel"},"finish_reason":null,"index":0}],"id":"r-1","object":"chat.completion.chunk"})"
      "\n\n"
      R"(data: {"choices":[{"delta":{},"finish_reason":"stop","index":0}],"id":"r-1","object":"chat.completion.chunk","x_format":"markdown","x_formatted":"Hel"})"
      "\n\ndata: [DONE]\n\n");
  auto sent = fx.journal_bodies("/runner/run").at(0);
  // response_format decides x_format in the closing chunk, but it is not taken out of the inputs:
  // the worker still receives it.
  EXPECT_EQ(sent["vars"], json({{"prompt", "Hi"}, {"response_format", "markdown"}}));
  EXPECT_TRUE(sent["run_id"].get<std::string>().starts_with("stream_chat_"));
}

// This flow has real nodes in place of scripted events. The first stores "Hello {{who}}" in t,
// with who taken from the inputs, and the second returns {{t}} as the response, so the text passes
// through two substitutions before it is streamed.
TEST(StreamRoute, AWalkedFlowStreamsItsReplyAsContent) {
  RunFixture fx;
  fx.write_flow(
      "reply",
      {{"id", "reply"},
       {"nodes",
        json::array({{{"id", "read"}, {"type", "extract"}, {"params", {{"var", "t"}, {"value", "Hello {{who}}"}}}},
                     {{"id", "end"}, {"type", "return"}, {"params", {{"value", {{"response", "{{t}}"}}}}}}})}});
  auto reply = fx.post("/api/v1/flows/reply/stream", R"({"inputs":{"who":"you"}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::string content;
  // How the reply is cut into chunks is left open, so the pieces are joined before comparing. The
  // pattern contains a parenthesis followed by a quote, which would end a plain raw string, hence
  // the "re" delimiter.
  const std::regex piece(R"re("content":"([^"]*)")re");
  for (auto it = std::sregex_iterator(reply.body.begin(), reply.body.end(), piece); it != std::sregex_iterator();
       ++it) {
    content += (*it)[1].str();
  }
  EXPECT_EQ(content, "Hello you") << reply.body;
  EXPECT_NE(reply.body.find(R"("x_formatted":"Hello you")"), std::string::npos) << reply.body;
  EXPECT_TRUE(reply.body.ends_with("data: [DONE]\n\n")) << reply.body;
}

TEST(StreamRoute, AbruptEndAndRefusals) {
  RunFixture fx;
  fx.write_flow("cut", RunFixture::scripted_flow({line({{"type", "text_delta"}, {"delta", "a"}})}, true));
  auto reply = fx.post("/api/v1/flows/cut/stream", "{}");
  // The 200 has gone out with the first chunk by the time the worker drops, so the missing [DONE]
  // is what tells a client that the reply is incomplete.
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.starts_with("data: {\"choices\"")) << reply.body;
  EXPECT_EQ(reply.body.find("[DONE]"), std::string::npos);

  fx.write_flow("busy", {{"standin", {{"status", 409}, {"body", "taken"}}}});
  reply = fx.post("/api/v1/flows/busy/stream", "{}");
  // A refusal comes before any chunk, so the route can still answer with an error status and JSON.
  // Sending the stream's headers before the worker has answered would break this.
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(reply.body)["error"], "Worker error: taken");
  // A relay may outlive the reply the client has read, so the count is polled. It belongs to the
  // whole process, and the next test expects to see exactly one.
  RestFixture::wait_until([] { return live_stream_relays() == 0; });
  EXPECT_EQ(live_stream_relays(), 0);
}

// Opens the stream, reads until the first chunk has arrived, then closes the connection.
void read_first_chunk_and_leave(std::uint16_t port, const std::string& request) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test program.
  send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string text;
  char buffer[4096];
  // The marker may be split over two reads, so the search runs over all the text so far. A closed
  // or failed connection leaves the loop, and the check after close() then reports it.
  while (text.find("data: ") == std::string::npos) {
    ssize_t n = recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(sock);
  EXPECT_NE(text.find("data: "), std::string::npos);
}

TEST(StreamRoute, ClientLeavingMidStreamStopsTheWorkersRun) {
  RunFixture fx;
  json nodes = json::array();
  // Six nodes at 150 ms each keep the run going well after the first chunk, so the client leaves
  // in the middle of it.
  for (int i = 0; i < 6; ++i) {
    nodes.push_back({{"id", "n" + std::to_string(i)},
                     {"type", "poll_stream_text"},
                     {"params", {{"text", "one two three four five six seven eight nine ten"}}}});
  }
  fx.write_flow("long", {{"id", "long"}, {"nodes", nodes}, {"standin", {{"node_delay_ms", 150}}}});
  // The request below states Content-Length: 2, the size of this text; the two have to change
  // together.
  const std::string body = "{}";
  read_first_chunk_and_leave(fx.port(),
                             "POST /api/v1/flows/long/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fx.port()) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n" + body);
  // Closing the socket does not end the relay at once: just afterwards the server has not yet
  // acted on it.
  EXPECT_EQ(live_stream_relays(), 1);
  // The relay has to be gone before the history is read, or the run could still be listed as
  // running.
  ASSERT_TRUE(RestFixture::wait_until([] { return live_stream_relays() == 0; }, std::chrono::seconds(20)));
  auto history = fx.worker_call("GET", "/runner/executions?flow_id=long");
  ASSERT_EQ(history["executions"].size(), 1u) << history.dump();
  EXPECT_EQ(history["executions"][0]["status"], "cancelled");  // stopped as the window's Stop does
  // The client left without learning its run id, so it is taken from the worker's history. Exactly
  // one stop may be sent.
  auto stops = fx.journal_bodies("/runner/signal/" + history["executions"][0]["run_id"].get<std::string>());
  EXPECT_EQ(stops, std::vector<json>{json({{"signal", "stop"}})});
}

TEST(StreamRoute, ManyDeltasArriveWholeAndInOrder) {
  RunFixture fx;
  constexpr int kEvents = 30000;
  fx.write_flow("fast", {{"id", "fast"},
                         {"nodes", json::array()},
                         {"standin", {{"fast_events", kEvents}, {"fast_event", "text_delta"}}}});
  auto reply = fx.post("/api/v1/flows/fast/stream", "{}");
  ASSERT_EQ(reply.status, 200);
  std::vector<std::string> messages;
  // Each message ends at a blank line: in "data: a\n\ndata: b\n\n" the first ends at 7 and the
  // next begins at 9. A tail without that ending is not collected, so a truncated message shows up
  // in the count.
  for (std::size_t start = 0, end; (end = reply.body.find("\n\n", start)) != std::string::npos; start = end + 2) {
    // A comment line is the probe of a quiet moment, not a message.
    if (reply.body[start] != ':') messages.push_back(reply.body.substr(start, end - start));
  }
  // 30000 deltas plus the closing chunk and [DONE] make 30002. It has to be an ASSERT because the
  // loop below indexes messages without checking, and only 300 characters are printed to keep a
  // failure readable.
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kEvents) + 2) << reply.body.substr(0, 300);
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_TRUE(messages[i].starts_with("data: ")) << i;
    // The 6 skips "data: ". Event 0 carries "0 " and event 1 "1 ", so a lost, doubled or swapped
    // delta shows at its own index.
    auto chunk = json::parse(messages[i].substr(6));
    ASSERT_EQ(chunk["choices"][0]["delta"]["content"], std::to_string(i) + " ") << "message " << i;
  }
  EXPECT_EQ(json::parse(messages[kEvents].substr(6))["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(messages[kEvents + 1], "data: [DONE]");
}

}  // namespace
}  // namespace corvane::testing
