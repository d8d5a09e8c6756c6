// The workflow-run routes against a real server: the two run routes, the list, one run, the stop table, the body
// refusals and the broken locks. No worker runs in these tests; the routes never call one.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/spawn.hpp"
#include "rest_api/workflow_runs.hpp"
#include "rest_fixture.hpp"
#include "types/workflow_records.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::RestFixture;

constexpr const char* kJson = "Content-Type: application/json\r\n";

class WorkflowRunRoutes : public ::testing::Test {
 protected:
  // The workflow is stored before the server starts, so no request can arrive ahead of it. "wf" is
  // the one id the routes can find; the refusal cases use "none" for an unknown one.
  void SetUp() override {
    WorkflowDefinition stored;
    stored.id = "wf";
    stored.name = "Stored";
    fixture.worker().workflows.lock("").value()->push_back(stored);
    fixture.start();
  }
  json call(const std::string& method, const std::string& target, const std::string& body, int& status,
            const std::string& headers = kJson) {
    // Only a GET without a body goes out without headers. A POST with an empty body still
    // announces JSON, which the stop calls rely on being harmless.
    auto reply = fixture.send(method, target, body.empty() && method == "GET" ? "" : headers, body);
    status = reply.status;
    // Parsing reports failure by a discarded value instead of throwing. A plain-text reply is then
    // handed back as a JSON string, so callers can still compare and print it.
    auto parsed = json::parse(reply.body, nullptr, false);
    return parsed.is_discarded() ? json(reply.body) : parsed;
  }
  // A wrong status is recorded but doesn't end the test, since a fatal assertion can't be used in
  // a function that returns a value. Callers that need a field afterwards must check it
  // themselves.
  json ok(const std::string& method, const std::string& target, const std::string& body = "", int want = 200) {
    int status = 0;
    auto answer = call(method, target, body, status);
    EXPECT_EQ(status, want) << method << " " << target << " " << body << ": " << answer.dump();
    return answer;
  }
  std::size_t run_count() { return ok("GET", "/api/v1/workflow-runs").size(); }

  RestFixture fixture;
};

TEST_F(WorkflowRunRoutes, SyncRunFailsAtOnceAndQueuedRunIsFailedByTheCoordinator) {
  EXPECT_EQ(ok("GET", "/api/v1/workflow-runs"), json::array());

  auto sync = ok("POST", "/api/v1/workflows/wf/run-sync", "{}");
  // This check has to be fatal: turning a missing id into a string on the next line would throw.
  ASSERT_TRUE(sync["id"].is_string()) << sync.dump();
  const std::string sync_id = sync["id"];
  // An id joins the creation time and a counter that starts at 1 on a new server: a run created at
  // 1700000000000 would be "wr-1700000000000-1".
  EXPECT_EQ(sync_id, "wr-" + std::to_string(sync["createdAt"].get<std::uint64_t>()) + "-1");
  EXPECT_EQ(sync["workflowId"], "wf");
  EXPECT_EQ(sync["mode"], "sync");
  EXPECT_EQ(sync["status"], "failed");
  // The request named no prompt at all, yet the run counts one.
  EXPECT_EQ(sync["promptCount"], 1);
  EXPECT_EQ(sync["profileId"], nullptr);
  EXPECT_EQ(sync["error"], "REST sync workflow not yet supported in V2 mode.");
  EXPECT_EQ(sync["result"], nullptr);
  EXPECT_TRUE(sync["startedAt"].is_number() && sync["finishedAt"].is_number()) << sync.dump();
  // The request itself succeeded with 200 although the run failed; the failure lives in the stored
  // record, which reads back identical to the first answer.
  EXPECT_EQ(ok("GET", "/api/v1/workflow-runs/" + sync_id), sync);

  // Blanks in profileId are kept as sent; the counter is shared by both kinds.
  auto queued = ok("POST", "/api/v1/workflows/wf/queue", R"({"profileId":"  ","prompt":"a","extra":1})", 202);
  // The reply is 202 because the run is only accepted so far, and the unknown key "extra" did not
  // get it refused.
  ASSERT_TRUE(queued["id"].is_string()) << queued.dump();
  const std::string queued_id = queued["id"];
  EXPECT_TRUE(queued_id.ends_with("-2")) << queued_id;
  EXPECT_EQ(queued["mode"], "queued");
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["profileId"], "  ");
  EXPECT_EQ(queued["startedAt"], nullptr);
  EXPECT_EQ(queued["finishedAt"], nullptr);
  EXPECT_EQ(queued["error"], nullptr);

  auto api = fixture.api_ptr();
  // The coordinator starts only now, so the queued state above was answered before anything could
  // take the run. The lambda holds its own copy of api and doesn't refer to a local variable of
  // this test.
  spawn("test-coord", [api] { run_rest_queue_coordinator(api); });
  json seen;
  // Each poll overwrites seen, which lives outside the lambda, so the last answer is there for the
  // failure message and for the checks that follow.
  ASSERT_TRUE(RestFixture::wait_until(
      [&] {
        seen = ok("GET", "/api/v1/workflow-runs/" + queued_id);
        return seen["status"] == "failed";
      },
      std::chrono::seconds(20)))
      << seen.dump();
  EXPECT_EQ(seen["error"], "REST queued workflow not yet supported in V2 mode.");
  EXPECT_TRUE(seen["startedAt"].is_number() && seen["finishedAt"].is_number()) << seen.dump();

  auto listed = ok("GET", "/api/v1/workflow-runs");
  ASSERT_EQ(listed.size(), 2u);
  // The newest run comes first. Equal times are allowed, because both runs can be created within
  // the same clock tick.
  EXPECT_GE(listed[0]["createdAt"], listed[1]["createdAt"]);
  // A finished run is answered unchanged by a stop.
  EXPECT_EQ(ok("POST", "/api/v1/workflow-runs/" + sync_id + "/stop"), sync);
}

TEST_F(WorkflowRunRoutes, StopFollowsTheRunStatus) {
  // No coordinator runs here, so a queued run stays queued until stopped.
  auto queued = ok("POST", "/api/v1/workflows/wf/queue", "{}", 202);
  auto stopped = ok("POST", "/api/v1/workflow-runs/" + queued["id"].get<std::string>() + "/stop");
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["error"], "Workflow stopped before execution.");
  EXPECT_TRUE(stopped["finishedAt"].is_number());
  // Changing the status is not enough: an entry left behind would still be waiting for a
  // coordinator.
  EXPECT_EQ(fixture.api().workflow_queue.lock("").value()->size(), 0u) << "the stopped run left the queue";

  // Creating the run directly skips the route, which would have failed it at once, and so leaves a
  // run that can still be stopped.
  const std::string running = create_sync_workflow_run(fixture.api(), "wf", std::nullopt, 1).value();
  ActiveWorkflowRun active;
  // The stop request carries nothing but the run's id, so this owner entry is what links the
  // active run to it.
  active.owner = {ActiveRunOwner::Kind::rest_workflow_run, running};
  (*fixture.worker().active_workflow_runs.lock("").value())[1] = active;
  auto stopping = ok("POST", "/api/v1/workflow-runs/" + running + "/stop");
  EXPECT_EQ(stopping["status"], "stopping");
  // A stop of an active run is only a request: the flag is raised and the end time stays empty
  // until the run really ends.
  EXPECT_EQ(stopping["finishedAt"], nullptr);
  // The map received a copy of active, yet the flag is visible here because both copies point to
  // the same one.
  EXPECT_TRUE(active.stop_flag->load());
  // Still "stopping" with its active run gone: the run ends as not active anymore.
  fixture.worker().active_workflow_runs.lock("").value()->clear();
  auto gone = ok("POST", "/api/v1/workflow-runs/" + running + "/stop");
  EXPECT_EQ(gone["status"], "stopped");
  EXPECT_EQ(gone["error"], "Workflow was not active anymore when stop was requested.");
  EXPECT_TRUE(gone["finishedAt"].is_number());
}

TEST_F(WorkflowRunRoutes, RefusalsCreateNoRun) {
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
    int status;
    std::string text;  // the error text, or the start of a plain-text refusal
  };
  // Kept as text because it is one more than a 64-bit unsigned integer can hold.
  const std::string big = "18446744073709551616";  // 2^64
  // The rows also fix the order of the checks. The first two name an unknown workflow and still
  // get 415 and 400, so the content type and the JSON syntax are judged before the workflow is
  // looked up.
  const std::vector<Case> cases = {
      {"no body, unknown workflow", "POST", "/api/v1/workflows/none/run-sync", "", "", 415,
       "Expected request with `Content-Type: application/json`"},
      {"empty JSON body, unknown workflow", "POST", "/api/v1/workflows/none/queue", kJson, "", 400,
       "Failed to parse the request body as JSON: "},
      {"unknown workflow", "POST", "/api/v1/workflows/none/run-sync", kJson, "{}", 404, "Workflow not found: none"},
      {"unknown workflow, queued", "POST", "/api/v1/workflows/none/queue", kJson, "{}", 404,
       "Workflow not found: none"},
      {"negative timeout", "POST", "/api/v1/workflows/wf/run-sync", kJson, R"({"manualLoginTimeoutSec":-1})", 422,
       "Failed to deserialize the JSON body into the target type: manualLoginTimeoutSec: "},
      {"fractional timeout", "POST", "/api/v1/workflows/wf/queue", kJson, R"({"manualLoginTimeoutSec":1.5})", 422,
       "Failed to deserialize the JSON body into the target type: manualLoginTimeoutSec: "},
      {"timeout past 2^64 - 1", "POST", "/api/v1/workflows/wf/queue", kJson, R"({"manualLoginTimeoutSec":)" + big + "}",
       422, "Failed to deserialize the JSON body into the target type: "},
      {"prompts not strings", "POST", "/api/v1/workflows/wf/run-sync", kJson, R"({"prompts":[1]})", 422,
       "Failed to deserialize the JSON body into the target type: prompts"},
      {"duplicate key", "POST", "/api/v1/workflows/wf/run-sync", kJson, R"({"prompt":"a","prompt":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `prompt`"},
      {"not an object", "POST", "/api/v1/workflows/wf/run-sync", kJson, "3", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `3`, expected struct "
       "RestWorkflowRunRequest"},
      {"short array", "POST", "/api/v1/workflows/wf/run-sync", kJson, "[null,null]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 2, expected struct "
       "RestWorkflowRunRequest with 10 elements"},
      {"unknown run", "GET", "/api/v1/workflow-runs/wr-1-1", "", "", 404, "Workflow run not found: wr-1-1"},
      {"stop of an unknown run", "POST", "/api/v1/workflow-runs/wr-1-1/stop", "", "", 404,
       "Workflow run not found: wr-1-1"},
  };
  for (const Case& c : cases) {
    auto reply = fixture.send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    auto parsed = json::parse(reply.body, nullptr, false);
    // A JSON object must hold the error and nothing else. Any other reply, including one that
    // failed to parse, need only begin with the text, as details of the parse error may follow.
    if (parsed.is_object()) {
      EXPECT_EQ(parsed, json({{"error", c.text}})) << c.what;
    } else {
      EXPECT_TRUE(reply.body.starts_with(c.text)) << c.what << ": " << reply.body;
    }
  }
  // One count after the loop covers all the cases, since they share a server and a run created by
  // any of them would still be listed.
  EXPECT_EQ(run_count(), 0u);

  // The accepted edges of the same body: a zero timeout, the array form with all ten values, 2^64 - 1.
  ok("POST", "/api/v1/workflows/wf/run-sync", R"({"manualLoginTimeoutSec":0})");
  auto from_array =
      ok("POST", "/api/v1/workflows/wf/run-sync", R"(["p",["a"],null,5,null,"prof",null,null,null,null])");
  // The array form assigns values by position: "prof" is the sixth of the ten and comes back as
  // profileId.
  EXPECT_EQ(from_array["profileId"], "prof");
  ok("POST", "/api/v1/workflows/wf/queue", R"({"manualLoginTimeoutSec":18446744073709551615,"profileId":null})", 202);
  // Two sync runs and one queued run; a sync run that failed at once stays in the list.
  EXPECT_EQ(run_count(), 3u);
}

TEST_F(WorkflowRunRoutes, BrokenLocksAnswer500) {
  // Poisoned one after another, each guard staying broken: every step reaches only locks still whole.
  int status = 0;
  // The status is shared by reference and filled in by the first check, so the second must come
  // after it.
  auto expect_error = [&](const std::string& method, const std::string& target, const std::string& body,
                          const std::string& text) {
    EXPECT_EQ(call(method, target, body, status), json({{"error", text}})) << target;
    EXPECT_EQ(status, 500) << target;
  };
  // The run must be created while its locks still work, because the stop below only reaches the
  // active runs for a run that exists.
  const std::string running = create_sync_workflow_run(fixture.api(), "wf", std::nullopt, 1).value();
  fixture.worker().active_workflow_runs.poison_for_test();
  expect_error("POST", "/api/v1/workflow-runs/" + running + "/stop", "", "Failed to lock active workflow runs");

  // The queued run is stored before its queue lock fails: it stays "queued", in no queue.
  fixture.api().workflow_queue.poison_for_test();
  expect_error("POST", "/api/v1/workflows/wf/queue", "{}", "Failed to lock REST workflow queue");
  auto listed = ok("GET", "/api/v1/workflow-runs");
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(listed.size(), 2u);
  // Both runs may carry the same creation time: the new one is the one that is not the running one.
  const json& stored = listed[0]["id"] == running ? listed[1] : listed[0];
  EXPECT_EQ(stored["status"], "queued");
  const std::string queued = stored["id"];
  // The stored status decides which lock a stop needs: a queued run goes to the queue, and the
  // error names that one although the active runs are broken too.
  expect_error("POST", "/api/v1/workflow-runs/" + queued + "/stop", "", "Failed to lock REST workflow queue");

  fixture.api().workflow_runs.poison_for_test();
  expect_error("GET", "/api/v1/workflow-runs", "", "Failed to lock REST workflow runs");
  expect_error("GET", "/api/v1/workflow-runs/" + queued, "", "Failed to lock REST workflow runs");
  // The workflow lookup still succeeds here, so the request gets as far as storing the run and
  // fails there.
  expect_error("POST", "/api/v1/workflows/wf/run-sync", "{}", "Failed to lock REST workflow runs");

  fixture.worker().workflows.poison_for_test();
  // Both the workflows and the runs are broken by now, and the answer names the workflows: they
  // are looked up before a run is stored.
  expect_error("POST", "/api/v1/workflows/wf/run-sync", "{}", "Failed to lock workflows");
  expect_error("POST", "/api/v1/workflows/wf/queue", "{}", "Failed to lock workflows");
}

}  // namespace
}  // namespace corvane
