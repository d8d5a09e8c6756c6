// A stored task's run inputs and the request that would create it again.

#include "queue/queue_run_inputs.hpp"

#include <gtest/gtest.h>

#include "state/state_fixture.hpp"

namespace corvane {
namespace {

using testing::profile;
using testing::StateFixture;

// The prompt is the task's input with the white space around it trimmed, and the workflow id is
// passed on without being looked up.
TEST(Registries, QueueTaskConversions) {
  StateFixture state;
  QueueTaskRecord task;
  task.id = "qt-1-1";
  task.workflow_id = "wf";
  task.input_text = " \n  a cat \r\n";
  task.profile_id = "solo";
  task.status = "error";
  task.save_dir = "/save";
  task.reference_style_image_path = "/style.png";
  auto inputs = build_queue_task_run_inputs(*state, task);
  ASSERT_TRUE(inputs) << inputs.error();
  // The state has no profiles yet, so there is no active one to fall back on. The lone "solo" is
  // passed on as the single id but not added to the list.
  EXPECT_TRUE(inputs->profile_ids.empty());
  EXPECT_EQ(inputs->profile_id, "solo");
  EXPECT_EQ(inputs->inputs.dump(), R"({"prompt":"a cat"})");
  EXPECT_EQ(inputs->workflow_id, "wf");

  **state->profiles.lock("") = {profile("p", "P", "/p")};
  EXPECT_EQ(build_queue_task_run_inputs(*state, task)->profile_ids, std::vector<std::string>{"p"})
      << "without ids of its own the task runs on the active profile";
  // The task's own ids now win over the active profile, and the first of them replaces "solo".
  task.profile_ids = {"x", "y"};
  task.input_text = "   ";
  inputs = build_queue_task_run_inputs(*state, task);
  EXPECT_EQ(inputs->profile_id, "x");
  // Blank input gives an empty prompt, not an error.
  EXPECT_EQ(inputs->inputs.dump(), R"({"prompt":""})");

  auto request = queue_task_to_request(task);
  EXPECT_EQ(request.workflow_id, "wf");
  EXPECT_EQ(request.profile_ids, task.profile_ids);
  EXPECT_EQ(request.save_dir, "/save");
  EXPECT_EQ(request.reference_style_image_path, "/style.png");
}

TEST(Registries, RunInputsAnswerTheActiveProfileLockText) {
  StateFixture state;
  // A poisoned lock makes the next lock attempt fail, and its text has to come through unchanged.
  state->active_profile_id.poison_for_test();
  auto inputs = build_queue_task_run_inputs(*state, QueueTaskRecord{});
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error(), "Failed to lock active profile id");
}

}  // namespace
}  // namespace corvane
