// The workflow vocabulary, step normalisation, the start-up merge and the new-id rule.
#include <gtest/gtest.h>

#include "types/json/json.hpp"
#include "workflows/workflow_catalog.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_save.hpp"

namespace corvane {
namespace {

// Builds one step as a save request carries it. An argument left out stays an empty optional,
// meaning the field was not sent, so the tables can tell a missing id from an empty one and a
// missing `enabled` from false.
SaveWorkflowStepRequest req(std::string type, std::optional<std::string> value = std::nullopt,
                            std::optional<std::string> id = std::nullopt, std::optional<bool> enabled = std::nullopt) {
  return SaveWorkflowStepRequest{.id = std::move(id),
                                 .step_type = std::move(type),
                                 .label = std::nullopt,
                                 .enabled = enabled,
                                 .value = std::move(value),
                                 .output_var = std::nullopt};
}

// Comparing the steps as JSON text checks their fields and their order in one go, including those
// written as null.
std::string steps_json(const std::vector<WorkflowStep>& steps) { return json::write(steps); }

// The order matters because the merge test below finds built-ins by their position in the list.
TEST(WorkflowCatalog, BuiltinsAreFiveFixedWorkflowsInEngineOrder) {
  auto list = builtin_workflows();
  ASSERT_EQ(list.size(), 5u);
  const char* ids[] = {"whisk_generate_image", "gemini_generate_image", "grok_generate_image", "flow_generate_image",
                       "browser_automation"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_TRUE(list[i].enabled);
    EXPECT_FALSE(list[i].editable);
    // The four image workflows consist of a single step naming their own engine, while
    // `browser_automation` at index 4 has six steps and also starts with its engine.
    EXPECT_EQ(list[i].steps.size(), i == 4 ? 6u : 1u);
    EXPECT_EQ(list[i].steps[0].value, std::optional<std::string>(ids[i]));
  }
  EXPECT_EQ(list[4].steps[2].value, std::optional<std::string>(kDefaultGotoUrl));
  EXPECT_EQ(provider_label_for_engine("browser_automation"), "Browser Automation");
  EXPECT_EQ(provider_label_for_engine(""), "Custom Provider");
  // The lookups match exactly: a trailing space or a capital letter makes the name unknown.
  // Trimming is therefore the job of the callers, as the save does with step types.
  EXPECT_FALSE(is_supported_engine("whisk_generate_image "));
  EXPECT_FALSE(is_known_step_type("Goto"));
  EXPECT_EQ(default_step_label("press_key"), "Press key");
  // An unknown type still gets a label instead of an error.
  EXPECT_EQ(default_step_label("hover"), "Custom step");
}

struct NormaliseCase {
  const char* name;
  std::vector<SaveWorkflowStepRequest> steps;
  std::string expected;  // the steps' JSON, or the error text
};

// Step numbers come from the position in the request, before an engine step is put in front:
// `wait` and `goto` become `step-wait-1` and `step-goto-2` although they end up second and third.
// An id that was sent is kept even when empty. A timeout is rewritten as a plain number, so "+030"
// is stored as "30", and its range is checked on a disabled step too, which is why 301 fails
// there.
TEST(WorkflowSave, StepNormalisationTable) {
  // The step added in front when the request has no enabled `set_engine` step. Its value is the
  // engine passed to the normaliser, here `browser_automation`.
  const std::string engine =
      R"({"id":"step-set-engine","stepType":"set_engine","label":"Select engine","enabled":true,"value":"browser_automation","outputVar":null})";
  const std::vector<NormaliseCase> cases = {
      {"type trimmed, id from position, engine step put first",
       {req(" wait ", " 2 "), req("goto", "https://a.example/")},
       "[" + engine +
           R"(,{"id":"step-wait-1","stepType":"wait","label":"Wait","enabled":true,"value":"2","outputVar":null},)"
           R"({"id":"step-goto-2","stepType":"goto","label":"Go to URL","enabled":true,"value":"https://a.example/","outputVar":null}])"},
      {"timeout canonical, given ids kept exactly",
       {req("set_timeout_sec", "+030", std::string("")), req("set_engine", std::nullopt, std::string(" x "))},
       R"([{"id":"","stepType":"set_timeout_sec","label":"Set timeout","enabled":true,"value":"30","outputVar":null},)"
       R"({"id":" x ","stepType":"set_engine","label":"Select engine","enabled":true,"value":"browser_automation","outputVar":null}])"},
      {"a disabled engine step does not count",
       {req("set_engine", "grok_generate_image", std::nullopt, false)},
       "[" + engine +
           R"(,{"id":"step-set_engine-1","stepType":"set_engine","label":"Select engine","enabled":false,"value":"grok_generate_image","outputVar":null}])"},
      {"unknown type", {req("wait"), req("hover")}, "Unsupported step_type: hover"},
      {"bad engine", {req("set_engine", "dalle")}, "Step set_engine uses unsupported engine: dalle"},
      {"timeout without value", {req("set_timeout_sec", "  ")}, "Step set_timeout_sec requires a numeric value"},
      {"timeout not a number", {req("set_timeout_sec", " -5 ")}, "Invalid timeout value: -5"},
      {"timeout beyond 64 bits",
       {req("set_timeout_sec", "18446744073709551616")},
       "Invalid timeout value: 18446744073709551616"},
      {"timeout above 300, disabled step",
       {req("set_timeout_sec", "301", std::nullopt, false)},
       "Timeout step must be between 0 and 300 seconds"},
  };
  for (const auto& c : cases) {
    // The three empty optionals are the older single-value fields, which matter when no steps are
    // given, as the next test shows.
    auto steps = normalize_workflow_steps(c.steps, "browser_automation", std::nullopt, std::nullopt, std::nullopt);
    // Success and failure share one comparison: the steps' JSON when there are steps, otherwise
    // the error text.
    EXPECT_EQ(steps ? steps_json(*steps) : steps.error(), c.expected) << c.name;
  }
}

// An empty step list counts the same as a missing one. For `browser_automation` the result is the
// six default steps, even with an older prefix given. For an image engine the older fields become
// steps around the engine step, and a blank one, here the middle " ", adds none.
TEST(WorkflowSave, WithoutStepsUsesDefaultsOrLegacyFields) {
  auto browser = normalize_workflow_steps(std::vector<SaveWorkflowStepRequest>{}, "browser_automation",
                                          std::string("pre"), std::nullopt, std::nullopt);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->size(), 6u);
  auto image = normalize_workflow_steps(std::nullopt, "gemini_generate_image", std::string(" cinematic "),
                                        std::string(" "), std::string("noir"));
  ASSERT_TRUE(image);
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(image->size(), 3u);
  EXPECT_EQ((*image)[0].id, "step-legacy-prefix");
  EXPECT_EQ((*image)[0].value, std::optional<std::string>("cinematic"));
  EXPECT_EQ((*image)[1].id, "step-set-engine");
  EXPECT_EQ((*image)[2].id, "step-legacy-style");
}

// The slug is lower case, and a run of characters other than ASCII letters and digits becomes a
// single dash, with none left at the end. So "My Flow #2" gives `my-flow-2`, and the accented
// letters in the second name act as separators. A name that leaves nothing is an error.
TEST(WorkflowSave, NewIdsAreSlugsAndNeverRepeat) {
  std::vector<WorkflowDefinition> list;
  EXPECT_EQ(new_custom_workflow_id(list, "My Flow #2").value(), "custom-my-flow-2");
  EXPECT_EQ(new_custom_workflow_id(list, "Tạo ảnh_mới 3").value(), "custom-t-o-nh-m-i-3");
  EXPECT_EQ(new_custom_workflow_id(list, "?!--").error(),
            "Workflow name must contain at least one alphanumeric character");
  // Three creations within one millisecond still give three ids.
  for (int i = 0; i < 3; ++i) {
    // The function takes the existing list and avoids the ids in it, so the new id has to be added
    // before the next call. The first "Same" gets the bare slug and later ones get a suffix.
    auto id = new_custom_workflow_id(list, "Same");
    ASSERT_TRUE(id);
    for (const auto& w : list) EXPECT_NE(w.id, *id);
    WorkflowDefinition w;
    w.id = *id;
    list.push_back(w);
  }
  EXPECT_EQ(list[0].id, "custom-same");
  EXPECT_TRUE(list[1].id.starts_with("custom-same-"));
}

// Builds a stored workflow with a blank name, provider and status and with `editable` off, so an
// entry that survives the merge shows whether those fields were repaired.
WorkflowDefinition stored(std::string id, std::string engine, std::string media, std::vector<WorkflowStep> steps = {}) {
  WorkflowDefinition w;
  w.id = std::move(id);
  w.name = "  ";
  w.workflow_id = std::move(engine);
  w.provider = "";
  w.media_type = std::move(media);
  w.status = " ";
  w.editable = false;
  w.steps = std::move(steps);
  return w;
}

// The label is left empty so that the repair has to fill it in. `type` is copied, not moved,
// because it is used for both the id and the step type.
WorkflowStep step(std::string type, std::optional<std::string> value = std::nullopt, bool enabled = true) {
  return WorkflowStep{.id = "s-" + type,
                      .step_type = type,
                      .label = "",
                      .enabled = enabled,
                      .value = std::move(value),
                      .output_var = std::nullopt};
}

// Of seven stored entries, the first gives way to the built-in with its id, and `custom-a`,
// `custom-b` and `custom-c` are dropped. The remaining three follow the five built-ins, which
// makes eight and puts them at indexes 5 to 7.
TEST(WorkflowRegistry, MergeDropsAndRepairsStoredEntries) {
  std::vector<WorkflowDefinition> list{
      stored("grok_generate_image", "grok_generate_image", "image"),  // a built-in id: replaced by the built-in
      stored("custom-a", "dalle", "image"),                           // unknown engine
      stored("custom-b", "browser_automation", "video"),              // other media type
      stored("custom-c", "browser_automation", ""),                   // empty media type
      stored("custom-d", "browser_automation", " Browser ",
             {step("goto", "https://a.example/"), step("hover"), step("wait", "1")}),
      stored("custom-e", "gemini_generate_image", "image"),
      stored("custom-f", "whisk_generate_image", "IMAGE", {step("set_engine", "grok_generate_image", false)}),
  };
  // Index 5 of the input is `custom-e`, which has no steps, so its steps must be built from this
  // older field.
  list[5].prompt_prefix = "cinematic";
  auto merged = merge_builtin_workflows(list);
  ASSERT_EQ(merged.size(), 8u);
  EXPECT_EQ(merged[2].name, "Generate with Grok");

  // The media type " Browser " matches despite its spaces and capital, yet is stored unchanged.
  // The blank name falls back to the id. Of the three steps `hover` is dropped and an engine step
  // is added in front, which leaves three again.
  const auto& d = merged[5];
  EXPECT_EQ(d.id, "custom-d");
  EXPECT_EQ(d.media_type, " Browser ");
  EXPECT_EQ(d.name, "custom-d");
  EXPECT_EQ(d.status, "ready");
  EXPECT_EQ(d.provider, "Browser Automation");
  EXPECT_TRUE(d.editable);
  ASSERT_EQ(d.steps.size(), 3u);
  EXPECT_EQ(d.steps[0].id, "step-set-engine");
  EXPECT_EQ(d.steps[1].label, "Go to URL");
  EXPECT_EQ(d.steps[2].step_type, "wait");

  const auto& e = merged[6];
  ASSERT_EQ(e.steps.size(), 2u);
  EXPECT_EQ(e.steps[0].id, "step-legacy-prefix");
  EXPECT_EQ(e.steps[1].value, std::optional<std::string>("gemini_generate_image"));

  // The stored engine step is disabled and does not count, so an enabled one goes in front of it
  // while the disabled one stays.
  const auto& f = merged[7];
  ASSERT_EQ(f.steps.size(), 2u);
  EXPECT_EQ(f.steps[0].id, "step-set-engine");
  EXPECT_FALSE(f.steps[1].enabled);
}

// Repairing is more lenient than saving: a bad value does not fail the list. An unusable engine is
// replaced by the workflow's own, a timeout that is not a whole number from 0 to 300 loses its
// value, and the value of a `wait` step keeps its spaces.
TEST(WorkflowRegistry, RepairTable) {
  struct Case {
    WorkflowStep in;
    std::optional<std::string> value;  // expected value of the kept step
  };
  const std::vector<Case> cases = {
      {step("set_engine", " grok_generate_image "), "grok_generate_image"},
      {step("set_engine", "dalle"), "flow_generate_image"},
      {step("set_engine"), "flow_generate_image"},
      {step("set_timeout_sec", "+045"), "45"},
      {step("set_timeout_sec", " 300 "), "300"},
      {step("set_timeout_sec", "301"), std::nullopt},
      {step("set_timeout_sec", "-1"), std::nullopt},
      {step("set_timeout_sec", "1.5"), std::nullopt},
      {step("set_timeout_sec", ""), std::nullopt},
      {step("wait", " 2 "), " 2 "},
  };
  for (const auto& c : cases) {
    auto out = repair_stored_steps({c.in}, "flow_generate_image");
    ASSERT_EQ(out.size(), 1u) << c.in.step_type;
    EXPECT_EQ(out[0].value, c.value) << c.in.step_type << " " << c.in.value.value_or("<none>");
    EXPECT_EQ(out[0].label, default_step_label(c.in.step_type));
  }
  // Step types are not trimmed here, unlike in a save, so " wait" is unknown and the step is
  // dropped.
  EXPECT_TRUE(repair_stored_steps({step(" wait")}, "flow_generate_image").empty());
}

}  // namespace
}  // namespace corvane
