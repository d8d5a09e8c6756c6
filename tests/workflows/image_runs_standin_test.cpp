// Every kind of image run against the stand-in worker: events in order, images on disk, refusals, fault modes,
// and the active-run registry empty again after every outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "standin_state.hpp"
#include "state/worker_state.hpp"
#include "support/recording_emitter.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"
#include "workflows/image_runs.hpp"
#include "workflows/live_batches.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The tests share one worker process, so anything a test changes in it lasts until it is reset.
// Each test sets the faults it needs, runs a workflow and then checks that no run is left
// registered, where that matters.
class ImageRunsStandin : public ::testing::Test {
 protected:
  // Runs once before the first test. The built-in workflows are put in place and the worker is
  // brought up here, so the tests do not pay for a start each.
  static void SetUpTestSuite() {
    worker_ = new testing::StandinState();
    **worker_->state().workflows.lock("x") = merge_builtin_workflows({});
    ASSERT_TRUE(ensure_worker_healthy(worker_->state()));
  }
  // Deleting the state stops the worker process and removes its temporary folder.
  static void TearDownTestSuite() { delete worker_; }
  // Faults live in the worker and not in the fixture object, so without this reset they would leak
  // into the next test.
  void TearDown() override { set_faults(R"({"reset":true})"); }

  static WorkerState& state() { return worker_->state(); }

  static void set_faults(const std::string& body) {
    auto client = build_worker_client(state());
    auto reply = client.post_json(worker_base_url(state()) + "/__standin/faults", body);
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error());
  }

  // The lock taken in this expression lasts until the size has been read.
  static std::size_t registered_runs() { return (**state().active_workflow_runs.lock("x")).size(); }

  // `workflow_id` is left unset, which is why the tests expect the default `whisk_generate_image`.
  // Output goes under the temporary root and disappears with it.
  static WhiskBatchRunRequest batch(std::vector<std::string> prompts, std::string folder) {
    WhiskBatchRunRequest r;
    r.prompts = std::move(prompts);
    r.profile_id = "p1";
    r.save_dir = (worker_->root() / folder).string();
    return r;
  }

  // The order of the profile ids matters, because prompts are dealt out to them in turn.
  static MultiProfileBatchRunRequest multi(std::vector<std::string> prompts, std::string folder) {
    MultiProfileBatchRunRequest r;
    r.prompts = std::move(prompts);
    r.profile_ids = {"p1", "p2"};
    r.save_dir = (worker_->root() / folder).string();
    return r;
  }

  // Reduces the recorded payloads to their `event` names, in the order they were emitted.
  static std::vector<std::string> kinds(testing::RecordingEmitter& emitter) {
    std::vector<std::string> out;
    for (const auto& payload : emitter.payloads()) out.push_back(nlohmann::json::parse(payload)["event"]);
    return out;
  }

  static testing::StandinState* worker_;
};

testing::StandinState* ImageRunsStandin::worker_ = nullptr;

// Each prompt gives a progress event and then its item, and one completion closes the run: two
// prompts make five events.
TEST_F(ImageRunsStandin, LiveBatchEmitsItsPayloadsInOrderAndItsResult) {
  testing::RecordingEmitter emitter;
  auto result = stream_image_batch(state(), emitter, batch({"a red fox", "Phở bò"}, "live"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->workflow_id, "whisk_generate_image");
  ASSERT_EQ(result->results.size(), 2u);
  for (const auto& item : result->results) {
    EXPECT_EQ(item.workflow_id, "whisk_generate_image");
    EXPECT_TRUE(std::filesystem::is_regular_file(item.image_path)) << item.image_path;
  }
  EXPECT_EQ(kinds(emitter), (std::vector<std::string>{"progress", "item", "progress", "item", "complete"}));
  auto progress = nlohmann::json::parse(emitter.payloads()[0]);
  EXPECT_EQ(progress["progress"]["workflowId"], "whisk_generate_image");
  // The folder is the one saved for `p1` in the state, which shows that the profile id was
  // resolved before the worker was called.
  EXPECT_EQ(progress["progress"]["profileDir"], (worker_->root() / "profiles/p1").string());
  EXPECT_TRUE(progress["workflowId"].is_null());
  // Index 4 is the completion, the last of the five events.
  auto complete = nlohmann::json::parse(emitter.payloads()[4]);
  EXPECT_EQ(complete["batchId"], result->batch_id);
  EXPECT_EQ(registered_runs(), 0u);
}

// A profile can serve one run at a time. The second request must be turned away while the first is
// still working, and the first must finish undisturbed.
TEST_F(ImageRunsStandin, SecondLiveBatchOnTheSameProfileIsRefused) {
  // Holds the first run open for 700 ms per item, so the second request falls inside it.
  set_faults(R"({"item_delay_ms":700})");
  testing::RecordingEmitter first_events;
  // Only a starting value, overwritten by the thread.
  Result<ImageBatchResult> first = fail("not run");
  // The thread writes to locals of this test by reference. The loop after it polls the registry
  // until the first run is listed, so the second request cannot get in ahead of it.
  std::thread runner([&] { first = stream_image_batch(state(), first_events, batch({"slow"}, "slow")); });
  while (registered_runs() == 0) std::this_thread::sleep_for(5ms);
  testing::RecordingEmitter second_events;
  auto second = stream_image_batch(state(), second_events, batch({"x"}, "second"));
  // Joining must come before the assertions: a failed `ASSERT` returns at once, and destroying a
  // thread that is still joinable terminates the process. It also makes `first` readable without a
  // race.
  runner.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another workflow is already running for profile p1.");
  // The refusal comes before any event is emitted.
  EXPECT_TRUE(second_events.events().empty());
  EXPECT_TRUE(first) << first.error();
  EXPECT_EQ(registered_runs(), 0u);
}

// A 404 on the stream route leads to the plain batch route. Another error status is reported as it
// is.
TEST_F(ImageRunsStandin, LiveBatchFallsBackToThePlainBatchOn404Only) {
  set_faults(R"({"overrides":{"POST /execute-workflow-batch-stream":{"status":404,"body":"no stream"}}})");
  testing::RecordingEmitter emitter;
  auto result = stream_image_batch(state(), emitter, batch({"a", "b"}, "fallback"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->results.size(), 2u);
  // The plain batch answers in one reply, so there is nothing to emit on the way.
  EXPECT_TRUE(emitter.events().empty());

  set_faults(R"({"overrides":{"POST /execute-workflow-batch-stream":{"status":500,"body":" boom \n"}}})");
  // The body is passed on untrimmed. Of the two spaces before `boom`, one belongs to the text and
  // one to the body.
  EXPECT_EQ(stream_image_batch(state(), emitter, batch({"a"}, "fallback")).error(),
            "Worker live batch error:  boom \n");
  EXPECT_EQ(registered_runs(), 0u);
}

// With profiles p1 and p2, the prompts a, b, c and d go to p1, p2, p1 and p2.
TEST_F(ImageRunsStandin, MultiProfileBatchSpreadsPromptsAndReleasesEveryProfile) {
  testing::RecordingEmitter emitter;
  auto result = stream_multi_profile_image_batch(state(), emitter, multi({"a", "b", "c", "d"}, "multi"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->results.size(), 4u);
  std::vector<std::string> dirs;
  for (const auto& payload : emitter.payloads()) {
    auto event = nlohmann::json::parse(payload);
    // Only progress events are used here, since they name the profile folder.
    if (event["event"] == "progress") dirs.push_back(event["progress"]["profileDir"]);
  }
  const std::string p1 = (worker_->root() / "profiles/p1").string(), p2 = (worker_->root() / "profiles/p2").string();
  EXPECT_EQ(dirs, (std::vector<std::string>{p1, p2, p1, p2}));
  EXPECT_EQ(registered_runs(), 0u);
}

// Covers a cut stream, a bad line, an error after completion, a missing completion and a refused
// request. Here a 404 is an error, as this run has no fallback to a plain batch.
TEST_F(ImageRunsStandin, MultiProfileBatchReleasesItsProfilesWhenTheStreamBreaks) {
  struct Case {
    std::string faults;
    std::string error_start;
  } cases[] = {
      {R"({"stream_fault":"early_close","stream_fault_after":1})", "Failed to read multi-profile stream: "},
      {R"({"stream_fault":"bad_line","stream_fault_after":1})", "Invalid multi-profile stream event: "},
      {R"({"batch_mode":"error_after_complete"})",
       "Multi-profile worker error (502): Stand-in failure after completion"},
      {R"({"batch_mode":"no_complete"})", "Multi-profile stream ended without completion result"},
      {R"({"overrides":{"POST /execute-workflow-multi-profile-stream":{"status":404,"body":"nf"}}})",
       "Multi-profile worker error: nf"},
  };
  for (const auto& c : cases) {
    // Clears the fault of the previous row, so that only one is in force.
    set_faults(R"({"reset":true})");
    set_faults(c.faults);
    testing::RecordingEmitter emitter;
    auto result = stream_multi_profile_image_batch(state(), emitter, multi({"a", "b"}, "broken"));
    ASSERT_FALSE(result) << c.faults;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.faults << ": " << result.error();
    // Both profiles must be free again, or the next row would be refused for the wrong reason.
    EXPECT_EQ(registered_runs(), 0u) << c.faults;
  }
}

TEST_F(ImageRunsStandin, MultiProfileChecksComeBeforeTheWorkerAndTheRegistry) {
  testing::RecordingEmitter emitter;
  // Prompts and profiles are both empty here, which pins the order: prompts are checked first.
  auto none = multi({}, "never");
  none.profile_ids.clear();
  EXPECT_EQ(stream_multi_profile_image_batch(state(), emitter, none).error(), "Prompts cannot be empty");
  auto no_profiles = multi({"a"}, "never");
  no_profiles.profile_ids.clear();
  EXPECT_EQ(stream_multi_profile_image_batch(state(), emitter, no_profiles).error(), "profile_ids cannot be empty");
  auto unknown = multi({"a"}, "never");
  // The first id is valid, so the check has to go through the list and name the one that is
  // missing.
  unknown.profile_ids = {"p1", "ghost"};
  EXPECT_EQ(stream_multi_profile_image_batch(state(), emitter, unknown).error(), "Profile not found: ghost");
  // The rejected requests must not have created their output folder.
  EXPECT_FALSE(std::filesystem::exists(worker_->root() / "never"));
}

TEST_F(ImageRunsStandin, SingleRunAndPlainBatch) {
  WhiskRunRequest single;
  single.prompt = "  a cat  ";
  single.profile_id = "p1";
  single.save_dir = (worker_->root() / "single").string();
  auto run = run_image_workflow(state(), single);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->workflow_id, "whisk_generate_image");
  // The prompt comes back without the spaces around it.
  EXPECT_EQ(run->prompt, "a cat");
  EXPECT_TRUE(std::filesystem::is_regular_file(run->image_path));
  EXPECT_EQ(run->error, std::nullopt);

  single.prompt = "   ";
  EXPECT_EQ(run_image_workflow(state(), single).error(), "Prompt cannot be empty");
  single.prompt = "x";
  // Profile and workflow are both unknown, and the profile is the one reported.
  single.profile_id = "ghost";
  single.workflow_id = "nope";
  EXPECT_EQ(run_image_workflow(state(), single).error(), "Profile not found: ghost");

  auto plain = run_image_workflow_batch(state(), batch({"a", "b [fail]"}, "plain"));
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->results.size(), 2u);
  EXPECT_EQ(plain->results[1].status, "failed");
  EXPECT_EQ(run_image_workflow_batch(state(), batch({}, "plain")).error(), "Prompts cannot be empty");

  // The two raw strings join into one JSON object with two overrides: an empty 500 reply, and a
  // 200 reply whose key is `batchId` instead of `batch_id`.
  set_faults(R"({"overrides":{"POST /execute-workflow":{"status":500,"body":""},)"
             R"("POST /execute-workflow-batch":{"status":200,"body":"{\"batchId\":\"b\",\"results\":[]}"}}})");
  // Puts back a valid profile and drops the unknown workflow, otherwise the earlier checks would
  // stop the run before it reached the worker.
  single.profile_id = "p1";
  single.workflow_id.reset();
  // With an empty body nothing follows the prefix.
  EXPECT_EQ(run_image_workflow(state(), single).error(), "Worker error: ");
  EXPECT_TRUE(run_image_workflow_batch(state(), batch({"a"}, "plain"))
                  .error()
                  .starts_with("Failed to parse worker batch response: missing field `batch_id`"));
}

}  // namespace
}  // namespace corvane
