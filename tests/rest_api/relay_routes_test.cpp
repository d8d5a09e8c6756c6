// The gateway, the simple run and the execution history against the stand-in worker: the order of the refusals,
// the profile keys, and the relay of the worker's answer.

#include <gtest/gtest.h>

#include "rest_api/flow_run_core.hpp"
#include "rest_api/worker_relay.hpp"
#include "run_fixture.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Sends HTTP requests through a RunFixture and checks both ends: the client's reply, often through
// error_of, and the body or query that reached the worker, read back from its journal. Each test
// builds its own fixture and adds the profiles, switches and faults it needs before the requests
// that depend on them. Faults replace the worker's answer for one method and path, which shows
// what the relay does with replies the worker would not normally give. One test calls
// relay_to_worker directly, without an HTTP request.
std::string error_of(const RawReply& reply) { return json::parse(reply.body, nullptr, false).value("error", ""); }

// Holds the profile list's lock for this one statement. The entry is appended without a check for
// a duplicate id, so callers pick distinct ones.
void add_profile(WorkerState& worker, ProfileEntry profile) { worker.profiles.lock("").value()->push_back(profile); }

TEST(Gateway, SwitchAndWorkerGateComeBeforeTheBody) {
  RunFixture fx;
  fx.worker().worker_entry.reset();  // a worker that cannot start
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  // With the switch off, an array and a text that is not JSON both get 403 instead of 400, so the
  // body has not been judged yet. A bad job id still gets 400, so that check comes before the
  // switch.
  const std::vector<Case> off = {
      {"POST", "/v1/chat/completions", "[1,2]", 403, kAiApiDisabled},
      {"POST", "/v1/images/generations", "not json", 403, kAiApiDisabled},
      {"GET", "/v1/models", "", 403, kAiApiDisabled},
      {"GET", "/v1/chat/jobs", "", 403, kAiApiDisabled},
      {"GET", "/v1/chat/jobs/a.b", "", 400, "Invalid job_id"},
      {"GET", "/v1/chat/jobs/" + std::string(129, 'j'), "", 400, "Invalid job_id"},
  };
  for (const auto& c : off) {
    auto reply = c.method == "GET" ? fx.get(c.target) : fx.post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(error_of(reply), c.error) << c.target;
  }
  // Pins the length of the message, since the comparisons above use the same constant and would
  // not notice a change to its text.
  EXPECT_EQ(std::string(kAiApiDisabled).size(), 65u);
  *fx.worker().ai_api_enabled.lock("").value() = true;
  // The same array body as above, now with the switch on: 503 instead of 400 shows that the worker
  // is required before the body is checked.
  auto reply = fx.post("/v1/chat/completions", "[1,2]");
  EXPECT_EQ(reply.status, 503);
  EXPECT_TRUE(error_of(reply).starts_with("Worker binary is missing")) << reply.body;
}

TEST(Gateway, BodiesProfileKeysAndTheRelayedAnswer) {
  RunFixture fx;
  *fx.worker().ai_api_enabled.lock("").value() = true;
  ProfileEntry cloak;
  cloak.id = "pc";
  cloak.name = "C";
  cloak.profile_dir = "/profiles/c";
  cloak.browser_type = "cloak";
  add_profile(fx.worker(), cloak);
  *fx.worker().api_profile_id.lock("").value() = "pc";

  // Here the worker can start, so the array finally reaches the body check.
  auto reply = fx.post("/v1/chat/completions", "[1,2]");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(error_of(reply), "Body must be a JSON object");
  // A complete object followed by more text is refused, not cut at the closing brace.
  reply = fx.post("/v1/chat/completions", R"({"a":1} x)");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(error_of(reply).find("trailing"), std::string::npos) << reply.body;

  reply = fx.post("/v1/chat/completions",
                  R"({"model":"m","messages":[{"role":"user","content":"hi"}],"browser_type":"mine","headless":true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("x-zodedaz-flow"), "standin-ask");
  EXPECT_EQ(json::parse(reply.body)["choices"][0]["message"]["content"], "Stand-in reply: hi");
  // The newest journal entry is the request just sent.
  auto sent = fx.journal_bodies("/v1/chat/completions").back();
  EXPECT_EQ(sent["browser_type"], "cloak");  // the bound profile's keys replace the client's
  EXPECT_EQ(sent["profile_dir"], "/profiles/c");
  EXPECT_EQ(sent["headless"], true);  // no override on the profile: the client's own key stays
  EXPECT_FALSE(sent.contains("remote_api_url"));

  // Written by hand to send a POST with a zero-length body. It is taken as an empty object, so the
  // worker receives exactly the two profile keys.
  reply =
      raw_exchange(fx.port(), "POST /v1/images/generations HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fx.port()) +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(fx.journal_bodies("/v1/images/generations").back(),
            json({{"browser_type", "cloak"}, {"profile_dir", "/profiles/c"}}));

  reply = fx.get("/v1/models?x=1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["object"], "list");
  // The flow header was present on the chat answer and is absent here, so it is not added to every
  // gateway reply.
  EXPECT_FALSE(reply.has("x-zodedaz-flow"));

  // Overrides are keyed by method and path, and give the status, body and content type the worker
  // answers with.
  fx.set_faults(
      {{"overrides",
        {{"POST /v1/chat/completions",
          {{"status", 422}, {"body", R"({"error":"e","code":1})"}, {"content_type", "application/json"}}},
         {"GET /v1/chat/jobs", {{"status", 200}, {"body", "<html></html>"}, {"content_type", "text/html"}}}}}});
  reply = fx.post("/v1/chat/completions", "{}");
  EXPECT_EQ(reply.status, 422);
  // The worker's error status passes through, but its JSON is parsed and written again: "code" now
  // comes before "error", so clients cannot rely on the original bytes.
  EXPECT_EQ(reply.body, R"({"code":1,"error":"e"})");
  reply = fx.get("/v1/chat/jobs");
  // A 200 whose body is not JSON becomes a 502 instead of being passed on.
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(error_of(reply), "error decoding response body");
}

TEST(SimpleRun, ProfileKeysRefusalsAndRelay) {
  RunFixture fx;
  ProfileEntry ads;
  ads.id = "pa";
  ads.name = "Ads";
  ads.browser_type = "adspower";
  add_profile(fx.worker(), ads);
  // Copied after the first profile was added, so "pa" stays without a remote id while "pb" gets
  // one.
  ProfileEntry ads_ok = ads;
  ads_ok.id = "pb";
  ads_ok.remote_profile_id = "r1";
  // An override of false is still an override: it must reach the worker as "headless": false, not
  // be treated as unset.
  ads_ok.headless_override = false;
  add_profile(fx.worker(), ads_ok);

  auto reply = fx.get("/run/test-browser-search?q=1");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The query string q=1 does not enter the body, and a GET without a body sends an empty object.
  EXPECT_EQ(fx.journal_bodies("/run/test-browser-search").back(), json::object());

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The unknown profile is reported by its id, but the incomplete one by its name and engine.
  const std::vector<Case> cases = {
      {"[1]", 400, "Body must be a JSON object"},
      {"[1,2]", 400, "Body must be a JSON object"},
      {R"({"profile_id":"none"})", 404, "Profile 'none' not found"},
      {R"({"profile_id":"pa"})", 400,
       "Profile 'Ads' (engine: adspower) has no remote_profile_id set. Configure it in the Profiles page."},
  };
  // A GET reads its body as a POST does.
  for (const char* method : {"GET", "POST"}) {
    for (const auto& c : cases) {
      reply = fx.send_body(method, "/run/test-browser-search", c.body);
      EXPECT_EQ(reply.status, c.status) << method << " " << c.body;
      EXPECT_EQ(error_of(reply), c.error) << method << " " << c.body;
    }
  }
  reply = fx.send_body("GET", "/run/test-browser-search", R"({"profile_id":"pb","n":2})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The client's own keys, profile_id included, are forwarded beside the three that come from the
  // profile.
  EXPECT_EQ(
      fx.journal_bodies("/run/test-browser-search").back(),
      json::parse(R"({"profile_id":"pb","n":2,"browser_type":"adspower","remote_profile_id":"r1","headless":false})"));
  // The camel-case spelling profileId selects the profile as well, and the client's browser_type
  // gives way to the profile's.
  reply = fx.post("/run/test-browser-search", R"({"profileId":"pb","browser_type":"x","vars":{}})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto sent = fx.journal_bodies("/run/test-browser-search").back();
  EXPECT_EQ(sent["browser_type"], "adspower");
  EXPECT_EQ(sent["remote_profile_id"], "r1");
  EXPECT_EQ(sent["headless"], false);
  EXPECT_FALSE(sent.contains("profile_dir"));
  // %20 is decoded to a space, which a flow id may not contain.
  EXPECT_EQ(fx.post("/run/a%20b", "{}").status, 400);

  fx.set_faults({{"overrides",
                  {{"POST /run/html", {{"status", 200}, {"body", "<html></html>"}, {"content_type", "text/html"}}}}}});
  reply = fx.post("/run/html", "{}");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(error_of(reply), "error decoding response body");
}

TEST(ExecutionHistory, QueryAndIdRules) {
  RunFixture fx;
  auto reply = fx.get("/api/v1/executions?limit=5&status=a+b&limit=7");
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto journal = fx.worker_call("GET", "/__journal")["entries"];
  std::string query;
  // Keeps the last matching entry. The journal may hold the query as text or as a JSON value, and
  // dump() makes either one searchable.
  for (const auto& entry : journal) {
    if (entry["path"] == "/runner/executions")
      query = entry["query"].is_string() ? entry["query"].get<std::string>() : entry["query"].dump();
  }
  EXPECT_NE(query.find("limit"), std::string::npos) << journal.dump();
  EXPECT_NE(query.find('7'), std::string::npos) << query;
  // Of a repeated parameter the last value wins: limit=7 is sent and limit=5 is dropped. The
  // search covers the whole query, so no other value in the request may contain a 5.
  EXPECT_EQ(query.find('5'), std::string::npos) << query;

  EXPECT_EQ(error_of(fx.get("/api/v1/executions/" + std::string(129, 'r'))), "Invalid run_id");
  EXPECT_EQ(error_of(fx.get("/api/v1/executions/a.b")), "Invalid run_id");
  // 128 characters is the longest id accepted, one fewer than the refused id above.
  reply = fx.get("/api/v1/executions/" + std::string(128, 'r'));
  EXPECT_EQ(reply.status, 404);  // the worker's own answer, relayed
  EXPECT_EQ(reply.body, R"({"error":"run not found"})");
}

TEST(WorkerRelay, RefusedConnectionText) {
  RunFixture fx;
  fx.ensure_worker();
  fx.worker().worker_port_pinned = true;
  // Moved after the worker has started, so that the call goes to a port where no server is
  // expected and the connection is refused.
  fx.worker().worker_port = 1;
  auto answer = relay_to_worker(fx.worker(), "GET", "/runner/executions", std::nullopt);
  EXPECT_EQ(answer.status, 502);
  // The raw string needs the x delimiter because the text itself contains a parenthesis followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(answer.body, R"x({"error":"error sending request for url (http://127.0.0.1:1/runner/executions)"})x");
}

TEST(SimpleRun, AnAnswerPastTheRunRoutesCapIsRefused) {
  RunFixture fx;
  const std::string head = R"({"ok":true,"output":{"response":")";
  // The head is 33 bytes and the tail 3, so this many letters makes a body of exactly
  // kRelayKeptLimit bytes. It holds only while the worker writes these keys in this order without
  // spaces.
  const std::size_t exact = kRelayKeptLimit - head.size() - 3;  // the body ends with "}}
  struct Case {
    std::size_t letters;
    int status;
  };
  // A body at the limit passes and one byte more is refused. The 64 MiB case goes far beyond it.
  for (const auto& c : {Case{exact, 200}, Case{exact + 1, 502}, Case{64u << 20, 502}}) {
    fx.write_flow("big", {{"id", "big"}, {"nodes", json::array()}, {"standin", {{"answer_bytes", c.letters}}}});
    auto reply = fx.post("/run/big", "{}");
    EXPECT_EQ(reply.status, c.status) << c.letters;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(reply.body)["output"]["response"].get<std::string>().size(), c.letters);
    } else {
      // The refusal holds the error alone, with no part of the oversized output.
      EXPECT_EQ(reply.body, json({{"error", kRunOutputTooLarge}}).dump()) << c.letters;
    }
  }
}

}  // namespace
}  // namespace corvane::testing
