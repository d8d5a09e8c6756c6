// Saving, importing, exporting and deleting workflows, the run lookup and the active-run registry, over a state
// whose settings file lives in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/atomic_file.hpp"
#include "base/granted_paths.hpp"
#include "profiles/launch_options.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"
#include "workflows/active_runs.hpp"
#include "workflows/live_batches.hpp"
#include "workflows/workflow_catalog.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_save.hpp"
#include "workflows/workflow_transfer.hpp"

namespace corvane {
namespace {

// Calls the workflow functions directly on a state, without the command table. A fresh folder and
// a list reset to the five built-ins before each test keep ids such as `custom-my-flow` free and
// the counts predictable.
class WorkflowState : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("workflow-state-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    state_.settings_path = root_ / "corvane-settings.json";
    **state_.workflows.lock("x") = merge_builtin_workflows({});
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Builds a request that is valid apart from whatever name is passed in. The extra spaces and the
  // capitals in the media type are deliberate: saves that succeed with it also show that both
  // fields are trimmed and that the media type ignores case.
  SaveWorkflowRequest request(std::string name) {
    SaveWorkflowRequest r;
    r.name = std::move(name);
    r.workflow_id = " browser_automation ";
    r.media_type = " BROWSER ";
    return r;
  }
  // Writes a file and grants its path as a file dialog would, so that an import can take it.
  // Binary mode keeps the bytes as given, and the temporary stream closes at the end of its
  // statement, so the file is complete before the path is returned.
  std::string file(const std::string& name, const std::string& text) {
    auto path = (root_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    grant_dialog_path(path);
    return path;
  }
  // Counts the built-ins too, so an untouched state gives five.
  std::size_t count() { return (**state_.workflows.lock("x")).size(); }

  std::filesystem::path root_;
  WorkerState state_;
};

// Each refused request starts from a valid one and breaks a single rule, so the message shows
// which check caught it.
TEST_F(WorkflowState, SaveChecksInOrderAndStoresTheSettings) {
  struct Case {
    SaveWorkflowRequest r;
    std::string expected;
  };
  auto blank = request("  ");
  auto engine = request("A");
  // Unlike the media type, the workflow id is case-sensitive, so these capitals are enough for a
  // refusal.
  engine.workflow_id = "Browser_Automation";
  auto media = request("A");
  media.media_type = "image";
  auto step = request("A");
  SaveWorkflowStepRequest hover;
  hover.step_type = "hover";
  step.steps = std::vector<SaveWorkflowStepRequest>{hover};
  auto builtin = request("A");
  builtin.id = "browser_automation";
  auto unknown = request("A");
  unknown.id = "custom-none";
  for (const auto& c :
       std::vector<Case>{{blank, "Workflow name cannot be empty"},
                         {engine, "Custom workflows are browser automations only (workflow_id = browser_automation)."},
                         {media, "Custom workflows are browser automations only (media_type = browser)."},
                         {step, "Unsupported step_type: hover"},
                         {builtin, "Built-in workflow cannot be edited."},
                         {unknown, "Workflow not found: custom-none"},
                         {request("#!"), "Workflow name must contain at least one alphanumeric character"}}) {
    auto saved = save_workflow_definition(state_, c.r);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.expected);
  }
  EXPECT_EQ(count(), 5u);
  // A refused save must not reach the disk either: the settings file does not exist until the
  // first successful save.
  EXPECT_FALSE(std::filesystem::exists(state_.settings_path));

  auto created = request(" My Flow ");
  created.prompt_prefix = " p ";
  created.enabled = false;
  auto first = save_workflow_definition(state_, created);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, "custom-my-flow");
  EXPECT_EQ(first->name, "My Flow");
  EXPECT_EQ(first->provider, "Browser Automation");
  EXPECT_EQ(first->media_type, "browser");
  EXPECT_FALSE(first->enabled);
  EXPECT_TRUE(first->editable);
  EXPECT_EQ(first->prompt_prefix, std::optional<std::string>("p"));
  EXPECT_EQ(first->steps.size(), 6u);
  // Reads the file back to show that the save itself wrote the settings, not just the list in
  // memory.
  EXPECT_NE(read_file(state_.settings_path).value().find("custom-my-flow"), std::string::npos);

  // An update without enabled enables it; absent older fields are cleared; a punctuation name is fine then.
  auto update = request("#!");
  update.id = "custom-my-flow";
  auto changed = save_workflow_definition(state_, update);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->enabled);
  EXPECT_EQ(changed->prompt_prefix, std::nullopt);
  // Still six: an update replaces the entry with the same id instead of adding one.
  EXPECT_EQ(count(), 6u);
}

// A missing id and an empty one differ: without an id the run falls back to
// `whisk_generate_image`, while "" is looked up as it stands and not found. A disabled workflow is
// refused for a run, but `find_workflow` still returns it.
TEST_F(WorkflowState, LookupsAndDisabledWorkflows) {
  auto r = request("Off");
  r.enabled = false;
  ASSERT_TRUE(save_workflow_definition(state_, r));
  EXPECT_EQ(resolve_run_workflow(state_, std::nullopt).value().id, "whisk_generate_image");
  EXPECT_EQ(resolve_run_workflow(state_, std::string("")).error(), "Workflow not found: ");
  EXPECT_EQ(resolve_run_workflow(state_, std::string("flow_generate_image")).value().name, "Generate with Flow");
  EXPECT_EQ(resolve_run_workflow(state_, std::string("custom-off")).error(), "Workflow is disabled: Off");
  EXPECT_FALSE(find_workflow(state_, "custom-off").value().enabled);
  // This must come last, because the calls after it can no longer take the workflow lock. Even the
  // lookup without an id fails then, since it reads the list as well.
  state_.workflows.poison_for_test();
  EXPECT_EQ(list_workflow_definitions(state_).error(), "Failed to lock workflows");
  EXPECT_EQ(resolve_run_workflow(state_, std::nullopt).error(), "Failed to lock workflows");
}

TEST_F(WorkflowState, ExportImportAndDelete) {
  const auto out = (root_ / "export.json").string();
  grant_dialog_path(out);
  // The missing file is granted too, so the import below fails on reading it and not on the
  // permission.
  grant_dialog_path(root_ / "missing.json");
  ASSERT_EQ(export_workflow(state_, "browser_automation", out).value(), out);
  auto text = read_file(out).value();
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"exportedAt\": "));
  EXPECT_NE(text.back(), '\n');
  // The export keeps the built-in's `editable` false, but the import below turns it on, so the
  // copy can be changed.
  EXPECT_NE(text.find("\"editable\": false"), std::string::npos);
  EXPECT_EQ(export_workflow(state_, "nope", out).error(), "Workflow not found: nope");

  auto a = import_workflow(state_, out);
  // Importing the same file again makes a second copy with its own id and does not overwrite the
  // first.
  auto b = import_workflow(state_, out);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "custom-browser-automation");
  EXPECT_NE(a->id, b->id);
  EXPECT_TRUE(a->editable);
  EXPECT_EQ(a->steps.size(), 6u);

  // A bare workflow, its steps kept as given (ids kept, blank labels filled), a disabled file stays disabled.
  auto bare =
      file("bare.json", R"({"id":"x","name":" Bare ","workflowId":"browser_automation","provider":"",)"
                        R"("mediaType":"Browser","status":"weird","enabled":false,"editable":false,)"
                        R"("steps":[{"id":"mine","stepType":"goto","label":" ","value":" https://a.example/ "}]})");
  // The file holds one step, and the engine step added in front makes two, so the file's own step
  // is at index 1. The id "x" is replaced by one made from the name, and the unknown status
  // becomes "ready".
  auto imported = import_workflow(state_, bare);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->id, "custom-bare");
  EXPECT_EQ(imported->status, "ready");
  EXPECT_FALSE(imported->enabled);
  ASSERT_EQ(imported->steps.size(), 2u);
  EXPECT_EQ(imported->steps[1].id, "mine");
  EXPECT_EQ(imported->steps[1].label, "Go to URL");
  EXPECT_EQ(imported->steps[1].value, std::optional<std::string>("https://a.example/"));

  EXPECT_EQ(
      import_workflow(
          state_,
          file(
              "image.json",
              R"({"id":"x","name":"I","workflowId":"browser_automation","provider":"","mediaType":"image","status":""})"))
          .error(),
      "Only browser automation workflows can be imported right now.");
  EXPECT_EQ(
      import_workflow(
          state_,
          file(
              "blank.json",
              R"({"id":"x","name":" ","workflowId":"browser_automation","provider":"","mediaType":"browser","status":""})"))
          .error(),
      "Imported workflow name cannot be empty");
  // The text is ten characters long and the missing field is noticed at its closing brace, hence
  // column 10.
  EXPECT_EQ(import_workflow(state_, file("bad.json", R"({"id":"x"})")).error(),
            "Invalid workflow file format: missing field `name` at line 1 column 10");
  EXPECT_TRUE(
      import_workflow(state_, (root_ / "missing.json").string()).error().starts_with("Failed to read workflow file "));

  // Counted after the imports, so the check holds however many of them were stored. Refusing a
  // built-in or an unknown id answers false and leaves the list alone.
  const auto before = count();
  EXPECT_FALSE(delete_workflow(state_, "browser_automation").value());
  EXPECT_FALSE(delete_workflow(state_, "custom-none").value());
  EXPECT_TRUE(delete_workflow(state_, "custom-bare").value());
  EXPECT_EQ(count(), before - 1);
}

TEST_F(WorkflowState, ActiveRunsRefuseOverlapsAndAlwaysWake) {
  // The profile ids are trimmed, and then empty and repeated ones are dropped, so these four
  // entries become `p1` and `p2`.
  auto first = begin_active_run(state_, {"p1", " p2 ", "p2", ""}, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->profile_ids, (std::vector<std::string>{"p1", "p2"}));
  // The clash is over `p2`, but the message names the first profile of the run that holds it.
  EXPECT_EQ(begin_active_run(state_, {"p2", "p3"}, {}).error(), "Another workflow is already running for profile p1.");
  // A run without profiles claims everything, so it is refused while another run is active.
  EXPECT_EQ(begin_active_run(state_, {}, {}).error(), "Another workflow is already running for profile p1.");
  auto other = begin_active_run(state_, {"p3"}, {});
  ASSERT_TRUE(other);
  // The two refusals took the numbers after the first run's, so this one is three higher.
  EXPECT_EQ(other->run_id, first->run_id + 3);  // refused registrations used their numbers too
  ASSERT_TRUE(end_active_run(state_, first->run_id));
  ASSERT_TRUE(end_active_run(state_, other->run_id));
  // Ending a run that has already ended is not an error, so clean-up may do it twice.
  ASSERT_TRUE(end_active_run(state_, other->run_id));
  auto exclusive = begin_active_run(state_, {}, {});
  ASSERT_TRUE(exclusive);
  // The exclusive run has no profile to name, so the message says "current execution" instead.
  EXPECT_EQ(begin_active_run(state_, {"p9"}, {}).error(),
            "Another workflow is already running for profile current execution.");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The multi-profile batch takes each profile's launch options from the one resolver, in the order asked.
TEST(LiveBatchLaunch, OptionsComeFromTheProfileResolver) {
  // The first profile has a proxy of its own and also refers to the saved proxy `x1`, and it
  // overrides the global headless setting. The second has neither, so its options come from its
  // own fields and the global value.
  WorkerState state;
  ProfileEntry saved_proxy;
  saved_proxy.id = "p1";
  saved_proxy.profile_dir = "/profiles/one";
  saved_proxy.proxy = "10.0.0.1:80";
  saved_proxy.proxy_id = "x1";
  saved_proxy.headless_override = true;
  ProfileEntry own;
  own.id = "p2";
  own.profile_dir = "/profiles/two";
  own.proxy = "own:8080";
  own.fingerprint = ProfileFingerprint{};
  own.fingerprint->locale = "vi-VN";
  own.browser_type = "cloak";
  ProxyEntry proxy;
  proxy.id = "x1";
  proxy.server = "proxy:3128";
  proxy.username = "u";
  proxy.password = "p";
  **state.profiles.lock("x") = {saved_proxy, own};
  **state.proxies.lock("x") = {proxy};
  **state.headless_mode.lock("x") = false;

  // The ids are asked for in the opposite order to the stored profiles, so results in storage
  // order would fail the checks below.
  auto launches = batch_launch_options(state, {"p2", "p1"});
  ASSERT_TRUE(launches) << launches.error();
  ASSERT_EQ(launches->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto one = resolve_profile_launch_options(state, i == 0 ? "p2" : "p1");
    ASSERT_TRUE(one);
    // Comparing the JSON covers the options as a whole, so a batch that built them in its own way
    // would show up here.
    EXPECT_EQ(json::write((*launches)[i]), json::write(*one));
  }
  // The saved proxy wins over the profile's own text and is written as server, user name and
  // password joined by colons.
  EXPECT_EQ((*launches)[1].proxy, "proxy:3128:u:p");
  EXPECT_TRUE((*launches)[1].headless);
  EXPECT_EQ((*launches)[0].locale, "vi-VN");
  EXPECT_FALSE((*launches)[0].headless);

  // One unknown profile fails the whole batch, although `p1` could be resolved.
  auto missing = batch_launch_options(state, {"p1", "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Profile not found: nope");
}

}  // namespace
}  // namespace corvane
