// Flow jobs and workflow runs: the registries' state machines with a small cap, the coordinator, and the job task
// against the stand-in worker.

#include <gtest/gtest.h>

#include <thread>

#include "base/spawn.hpp"
#include "rest_api/flow_jobs.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/workflow_runs.hpp"
#include "run_fixture.hpp"
#include "types/json/json.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Writes status and time straight into the registry, past its own state changes, so that a test
// can pick which job is finished and which is older. The lock is held until the function returns,
// so the next registry call can take it.
void set_job(RestApiState& api, const std::string& id, const std::string& status, std::uint64_t created) {
  auto jobs = api.flow_jobs.lock("").value();
  (*jobs)[id].status = status;
  (*jobs)[id].created_at = created;
}

// The cap is passed as 3 in place of the default, so three creations fill the registry. All three
// jobs are still unfinished, so nothing may be evicted and the fourth creation is refused.
TEST(FlowJobRegistry, CapEvictsTheOldestFinishedJobAndRefusesWhenAllAreUnfinished) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_flow_job(*api, "f", std::nullopt, std::nullopt, 3));
  auto refused = create_flow_job(*api, "f", std::nullopt, std::nullopt, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooManyFlowJobs);

  set_job(*api, "fj_1", "running", 10);  // older, but unfinished: never evicted
  set_job(*api, "fj_2", "completed", 30);
  set_job(*api, "fj_3", "error", 20);  // the oldest finished one
  // Two finished jobs could go: fj_2 with time 30 and fj_3 with time 20. The lower time loses, so
  // fj_3 makes room. fj_1 has 10, the lowest of all, but is still running and stays.
  auto created = create_flow_job(*api, "f", json{{"a", 1}}, "p", 3);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "fj_4");  // a refused creation used no number
  auto listed = list_flow_jobs(*api).value();
  ASSERT_EQ(listed.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& job : listed) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fj_1", "fj_2", "fj_4"}));  // fj_4 is newest; oldest first
  // What creation returns must equal what a later lookup returns. Both texts are parsed and dumped
  // again, so key order and spacing play no part in the comparison.
  EXPECT_EQ(json::parse(corvane::json::write(*created)).dump(),
            json::parse(corvane::json::write(get_flow_job(*api, "fj_4").value())).dump());
  EXPECT_EQ(created->created_at, created->updated_at);

  EXPECT_EQ(get_flow_job(*api, "fj_9").error(), "Flow job not found: fj_9");
  EXPECT_EQ(complete_flow_job(*api, "fj_9", std::nullopt, 1).error(), "Flow job not found: fj_9");
  // A poisoned lock makes creation return the lock's error text as its result. This comes last
  // because the test needs a usable registry up to here.
  api->flow_jobs.poison_for_test();
  EXPECT_EQ(create_flow_job(*api, "f", std::nullopt, std::nullopt).error(),
            "poisoned lock: another task failed inside");
}

// Follows runs through each way they can end without being executed. The order matters: the first
// coordinator pass must see just the one queued run, and the sync run is kept for the stops
// further down.
TEST(WorkflowRuns, QueuedRunIsFailedByTheCoordinatorAndStopsFollowTheStatus) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  WorkerState worker;
  auto queued = create_queued_workflow_run(*api, "wf", "p1", 1).value();
  EXPECT_TRUE(queued.id.starts_with("wr-") && queued.id.ends_with("-1"));
  // Compares the whole record, so an added, missing or renamed key fails the test. The id and the
  // creation time differ from run to run and are spliced in from the record itself.
  EXPECT_EQ(json::parse(corvane::json::write(queued)),
            json::parse(
                R"({"id":")" + queued.id + R"(","workflowId":"wf","mode":"queued","status":"queued","createdAt":)" +
                std::to_string(queued.created_at) +
                R"(,"startedAt":null,"finishedAt":null,"promptCount":1,"profileId":"p1","error":null,"result":null})"));
  // Sync and queued runs draw on one counter, so this id ends in -2 after the queued run's -1. A
  // sync run does not enter the queue: the second pass below finds nothing left to take.
  auto sync_id = create_sync_workflow_run(*api, "wf", std::nullopt, 1).value();
  EXPECT_TRUE(sync_id.ends_with("-2"));

  // A pass returns true when it had something to deal with and false when the queue was empty.
  EXPECT_TRUE(rest_queue_coordinator_pass(*api));
  EXPECT_FALSE(rest_queue_coordinator_pass(*api));  // the queue is empty now
  auto failed = get_rest_workflow_run(*api, queued.id).value();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, kQueuedWorkflowUnsupported);
  // Both times are set even though the run was refused and not executed, so a failed record has a
  // start and an end.
  EXPECT_TRUE(failed.started_at && failed.finished_at);
  // A failed run is answered unchanged.
  EXPECT_EQ(stop_rest_workflow_run(*api, worker, queued.id).value().status, "failed");

  // A queued run stopped before the coordinator takes it is never taken.
  auto second = create_queued_workflow_run(*api, "wf", std::nullopt, 1).value();
  // Nothing is executing yet, so the stop ends the run at once with its own reason, without the
  // "stopping" step in between.
  auto stopped = stop_rest_workflow_run(*api, worker, second.id).value();
  EXPECT_EQ(stopped.status, "stopped");
  EXPECT_EQ(stopped.error, kStoppedBeforeExecution);
  EXPECT_FALSE(rest_queue_coordinator_pass(*api));

  // A running run: "stopping" while an active run of that id exists, else "stopped".
  ActiveWorkflowRun active;
  // The owner, kind and id together, ties an active run to its workflow run. The map key 1 used
  // below has no relation to that id.
  active.owner = {ActiveRunOwner::Kind::rest_workflow_run, sync_id};
  (*worker.active_workflow_runs.lock("").value())[1] = active;
  EXPECT_EQ(stop_rest_workflow_run(*api, worker, sync_id).value().status, "stopping");
  // The map holds a copy of this object, yet the stop shows here because both copies point to the
  // same flag.
  EXPECT_TRUE(active.stop_flag->load());
  // With the active entry gone, nobody is left to finish the run that now stands at "stopping". A
  // second stop therefore closes the record itself and says why.
  worker.active_workflow_runs.lock("").value()->clear();
  auto gone = stop_rest_workflow_run(*api, worker, sync_id).value();
  EXPECT_EQ(gone.status, "stopped");
  EXPECT_EQ(gone.error, kNotActiveAnymore);

  auto listed = list_rest_workflow_runs(*api).value();
  ASSERT_EQ(listed.size(), 3u);
  // Newest first, the reverse of the flow job list. Equal times are allowed, since runs made in
  // quick succession can carry the same creation time.
  EXPECT_GE(listed.front().created_at, listed.back().created_at);
  EXPECT_EQ(get_rest_workflow_run(*api, "wr-x").error(), "Workflow run not found: wr-x");
}

TEST(WorkflowRuns, CoordinatorLockFailureIsRecordedWithoutTouchingRunning) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  // No server is started here. The flag is raised by hand so that a coordinator error that cleared
  // it would show.
  api->running = true;
  api->workflow_queue.poison_for_test();
  // True does not mean that a run was taken: a pass that could not lock the queue also counts as
  // having done something, and leaves its error in the API state.
  EXPECT_TRUE(rest_queue_coordinator_pass(*api));
  EXPECT_TRUE(api->running.load());
  EXPECT_EQ(last_rest_api_error(*api), "Queue coordinator error: Failed to lock REST workflow queue");
}

TEST(WorkflowRuns, WakeUpBeforeTheCoordinatorWaitsIsKept) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  // The permit given now is kept for the coordinator's first wait; it still finds the run queued later.
  api->workflow_run_signal->notify_one();
  // The state is captured by value because nothing here joins the coordinator before the test
  // returns.
  spawn("test-coord", [api] { run_rest_queue_coordinator(api); });
  // Each round waits for its run to fail before queueing the next, so the coordinator has to be
  // woken anew again and again. A lost wake-up leaves a run at "queued" until the wait gives up,
  // and the message names the round.
  for (int round = 0; round < 20; ++round) {
    auto run = create_queued_workflow_run(*api, "wf", std::nullopt, 1).value();
    ASSERT_TRUE(RestFixture::wait_until([&] { return get_rest_workflow_run(*api, run.id).value().status == "failed"; }))
        << round;
  }
}

// Finishes five runs more than the cap, then adds one that is not finished. The list must hold the
// cap plus one: the bound counts finished runs only, and the earliest of them has been removed.
TEST(WorkflowRuns, FinishedRunsAreBounded) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  std::string first;
  for (std::size_t i = 0; i < kFinishedWorkflowRunCap + 5; ++i) {
    auto id = create_sync_workflow_run(*api, "wf", std::nullopt, 1).value();
    if (i == 0) first = id;
    ASSERT_TRUE(finish_rest_workflow_run(*api, id, "x"));
  }
  auto running = create_sync_workflow_run(*api, "wf", std::nullopt, 1).value();
  EXPECT_EQ(list_rest_workflow_runs(*api).value().size(), kFinishedWorkflowRunCap + 1);
  EXPECT_TRUE(get_rest_workflow_run(*api, running));
  EXPECT_FALSE(get_rest_workflow_run(*api, first));
}

// Polls the job's route until it is completed or failed, for at most 20 seconds. It returns the
// last answer even when time runs out, so callers must check the status themselves. Parsing runs
// without exceptions: a body that is not JSON gives a value that is no object, and polling goes
// on.
json wait_job(RunFixture& fx, const std::string& id) {
  json job;
  RestFixture::wait_until(
      [&] {
        job = json::parse(fx.get("/api/v1/flow-jobs/" + id).body, nullptr, false);
        return job.is_object() && (job["status"] == "completed" || job["status"] == "error");
      },
      std::chrono::seconds(20));
  return job;
}

// One event of the worker's stream: a JSON object on a line of its own, ended by the newline.
std::string line(const json& event) { return event.dump() + "\n"; }

TEST(FlowJobRoutes, JobsRunToTheirOutcome) {
  RunFixture fx;
  struct Case {
    const char* name;
    json flow;
    std::string status;
    json output;
    std::string error;  // prefix; empty: null
  };
  // The final flow_done decides the outcome. With success true, an earlier node_error is ignored
  // and output 7 is kept; with success false, the output is discarded and the first error, "A",
  // wins over the later "B". A connection that drops matters only if flow_done has not arrived
  // yet.
  const std::vector<Case> cases = {
      {"success after a node error",
       RunFixture::scripted_flow({line({{"type", "node_error"}, {"error", "A"}}),
                                  line({{"type", "flow_output"}, {"output", 7}}),
                                  line({{"type", "flow_done"}, {"success", true}})}),
       "completed", 7, ""},
      {"failure keeps no output",
       RunFixture::scripted_flow(
           {line({{"type", "flow_output"}, {"output", 7}}), line({{"type", "node_error"}, {"error", "A"}}),
            line({{"type", "error"}, {"error", "B"}}), line({{"type", "flow_done"}, {"success", false}})}),
       "error", nullptr, "A"},
      {"no flow_done", RunFixture::scripted_flow({line({{"type", "log"}})}), "error", nullptr, "flow failed"},
      {"drop after flow_done", RunFixture::scripted_flow({line({{"type", "flow_done"}, {"success", true}})}, true),
       "completed", nullptr, ""},
      {"drop before flow_done", RunFixture::scripted_flow({line({{"type", "log"}})}, true), "error", nullptr,
       "Stream error: "},
      {"500 with an empty body", {{"standin", {{"status", 500}, {"body", ""}}}}, "error", nullptr, "Worker error: "},
  };
  int number = 0;
  for (const auto& c : cases) {
    // Each round overwrites the same flow. That works because wait_job below lets the previous job
    // end first.
    fx.write_flow("job", c.flow);
    auto reply = fx.post("/api/v1/flows/job/queue", R"({"inputs":[1],"options":{"keep_tab":true}})");
    ASSERT_EQ(reply.status, 202) << c.name << reply.body;
    auto created = json::parse(reply.body);
    // Ids count up in the order of the requests, so the first case is fj_1 and the sixth is fj_6.
    EXPECT_EQ(created["id"], "fj_" + std::to_string(++number));
    EXPECT_EQ(created["status"], "queued");
    EXPECT_EQ(created["inputs"], json::array({1}));
    auto job = wait_job(fx, created["id"]);
    EXPECT_EQ(job["status"], c.status) << c.name << job.dump();
    EXPECT_EQ(job["output"], c.output) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(job["error"], nullptr) << c.name;
    } else {
      // Only the start is compared, as the stream and worker errors go on with details of the
      // failure.
      EXPECT_TRUE(job["error"].get<std::string>().starts_with(c.error)) << c.name << job.dump();
    }
    EXPECT_TRUE(job["durationMs"].is_number()) << c.name;
  }
  // The first recorded request belongs to fj_1. The job's inputs travel as vars, the run id is the
  // job id behind "fjob_", and the keep_tab option is not passed on.
  auto sent = fx.journal_bodies("/runner/run");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["run_id"], "fjob_fj_1");
  EXPECT_FALSE(sent[0].contains("keep_tab"));
  EXPECT_EQ(sent[0]["vars"], json::array({1}));
  auto list = json::parse(fx.get("/api/v1/flow-jobs").body);
  ASSERT_EQ(list.size(), cases.size());
  auto missing = fx.get("/api/v1/flow-jobs/nope.x");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body)["error"], "Flow job not found: nope.x");
  // An id with an encoded space is rejected as malformed with 400, while a well-formed id without
  // a flow gives 404.
  EXPECT_EQ(fx.post("/api/v1/flows/a%20b/queue", "{}").status, 400);
  EXPECT_EQ(fx.post("/api/v1/flows/none/queue", "{}").status, 404);
}

TEST(FlowJobRoutes, WorkerThatCannotStartEndsTheJobNotTheRequest) {
  RunFixture fx;
  // Without the worker entry the launch fails after the request was accepted. The client still
  // gets 202, and the failure is found on the job's record.
  fx.worker().worker_entry.reset();
  fx.write_flow("job", RunFixture::scripted_flow({}));
  auto reply = fx.post("/api/v1/flows/job/queue", "{}");
  ASSERT_EQ(reply.status, 202);
  EXPECT_EQ(json::parse(reply.body)["profileId"], nullptr);
  auto job = wait_job(fx, "fj_1");
  EXPECT_EQ(job["status"], "error");
  EXPECT_TRUE(job["error"].get<std::string>().starts_with("Worker binary is missing")) << job.dump();
}

TEST(FlowJobRegistry, FinishedOutputsStayWithinTheirBudgetTheNewestWhole) {
  auto api = make_rest_api_state(std::nullopt, std::nullopt);
  // No cap is passed, and all 150 records must still be listed at the end. What the budget removes
  // is their texts, about 1.26 GB in all, not the jobs.
  constexpr int kJobs = 150;
  const std::size_t near_cap = (8u << 20) - 4096;
  for (int i = 0; i < kJobs; ++i) {
    auto job = create_flow_job(*api, "f", std::nullopt, std::nullopt).value();
    // Every third job fails with a long worker text, which counts as an output does.
    if (i % 3 == 2) {
      ASSERT_TRUE(fail_flow_job(*api, job.id, std::string(near_cap, 'e'), 1));
    } else {
      ASSERT_TRUE(complete_flow_job(*api, job.id, json{{"response", std::string(near_cap, 'o')}}, 1));
    }
    auto jobs = api->flow_jobs.lock("").value();
    // Checked after every job, so going over the budget for a moment fails too, not just a wrong
    // total at the end.
    ASSERT_LE(jobs->kept_total, kFinishedJobOutputBudget) << "after " << job.id;
    auto newest = jobs->find(job.id)->second;
    EXPECT_NE(newest.error, std::optional<std::string>(kFlowJobOutputDropped)) << "the newest is kept whole";
  }
  auto listed = list_flow_jobs(*api).value();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kJobs));
  // What the budget holds of these sizes; the jobs that finished first dropped theirs and keep their status.
  const std::size_t kept = kFinishedJobOutputBudget / near_cap;
  for (const auto& job : listed) {
    // Skips the three characters "fj_", so "fj_12" gives 12. Ids start at 1 and the loop above at
    // 0, hence the minus one below: fj_3 was made with i = 2 and is a failed one.
    const std::size_t number = std::stoul(job.id.substr(3));
    const bool failed = (number - 1) % 3 == 2;
    EXPECT_EQ(job.status, failed ? "error" : "completed") << job.id;
    // Jobs finished in id order, so the dropped ones are the lowest numbers. If the budget held 30
    // texts, fj_1 to fj_120 would have lost theirs and fj_121 onwards would be whole.
    if (number <= kJobs - kept) {
      // The notice takes the place of a failed job's own error text as well.
      EXPECT_EQ(job.error, kFlowJobOutputDropped) << job.id;
      EXPECT_FALSE(job.output) << job.id;
    } else {
      EXPECT_NE(job.error, kFlowJobOutputDropped) << job.id;
      EXPECT_EQ(failed ? job.error->size() : job.output.value()["response"].get<std::string>().size(), near_cap);
    }
  }
  // The whole list, as the list route writes it, stays within the budget and the records' own few bytes.
  EXPECT_LT(corvane::json::write(listed).size(), kFinishedJobOutputBudget + kJobs * 512);
}

TEST(FlowJobRoutes, ADroppedOutputAnswersWithItsTextOnTheJobsRoutes) {
  RunFixture fx;
  const std::size_t bytes = (8u << 20) - 1024;
  fx.write_flow("big", {{"id", "big"}, {"nodes", json::array()}, {"standin", {{"output_bytes", bytes}}}});
  // The division rounds down to the number of outputs that fit, so the extra job pushes out
  // exactly the first one.
  const int jobs = static_cast<int>(kFinishedJobOutputBudget / bytes) + 1;  // one more than the budget keeps
  for (int i = 1; i <= jobs; ++i) {
    ASSERT_EQ(fx.post("/api/v1/flows/big/queue", "{}").status, 202);
    auto job = wait_job(fx, "fj_" + std::to_string(i));  // one at a time: each finishes before the next
    // The message is cut to 300 characters, since a record can carry an output of over 8 million
    // bytes.
    ASSERT_EQ(job["status"], "completed") << job.dump().substr(0, 300);
  }
  auto first = fx.get("/api/v1/flow-jobs/fj_1");
  EXPECT_EQ(first.status, 200);
  auto record = json::parse(first.body);
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["output"], nullptr);
  EXPECT_EQ(record["error"], kFlowJobOutputDropped);
  auto last = json::parse(fx.get("/api/v1/flow-jobs/fj_" + std::to_string(jobs)).body);
  EXPECT_EQ(last["output"]["response"].get<std::string>().size(), bytes);
  auto list = fx.get("/api/v1/flow-jobs");
  ASSERT_EQ(list.status, 200);
  // The allowance of 4096 bytes covers the other fields of all the records together.
  EXPECT_LT(list.body.size(), kFinishedJobOutputBudget + 4096);
  EXPECT_EQ(json::parse(list.body).size(), static_cast<std::size_t>(jobs));
}

}  // namespace
}  // namespace corvane::testing
