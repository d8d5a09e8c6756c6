/*
 * Holds two constant tables, one of engines and one of step types, and answers lookups and builds
 * default workflows from them. Unknown text is not an error here: label lookups fall back to a
 * generic label and the two checks return false. The built-in workflows are generated from the
 * engine table, each with the step list made for its engine. Nothing here changes after start, so
 * no lock is needed.
 */
#include "workflows/workflow_catalog.hpp"

#include <array>

namespace corvane {
namespace {

struct Engine {
  std::string_view id;
  std::string_view name;
  std::string_view provider;
  std::string_view media_type;
};

// The row order is the order of the built-in workflows, and the ids are compared exactly. A new
// row becomes both a supported engine and a built-in workflow.
constexpr std::array<Engine, 5> kEngines{{
    {"whisk_generate_image", "Generate with Whisk", "Google Labs", "image"},
    {"gemini_generate_image", "Generate with Gemini", "Google Gemini", "image"},
    {"grok_generate_image", "Generate with Grok", "xAI Grok", "image"},
    {"flow_generate_image", "Generate with Flow", "Google Labs Flow", "image"},
    {"browser_automation", "Browser Automation", "Browser Automation", "browser"},
}};

struct StepType {
  std::string_view type;
  std::string_view label;
};

constexpr std::array<StepType, 17> kStepTypes{{
    {"goto", "Go to URL"},
    {"wait", "Wait"},
    {"type", "Type text"},
    {"click", "Click element"},
    {"scroll", "Scroll"},
    {"press_key", "Press key"},
    {"set_engine", "Select engine"},
    {"evaluate_js", "Run JavaScript"},
    {"open_browser", "Open browser"},
    {"extract_text", "Extract text"},
    {"prompt_prefix", "Add prompt prefix"},
    {"prompt_suffix", "Add prompt suffix"},
    {"close_browser", "Close browser"},
    {"set_style_hint", "Set style hint"},
    {"replace_prompt", "Replace prompt"},
    {"set_timeout_sec", "Set timeout"},
    {"capture_screenshot", "Capture screenshot"},
}};

// The pointer refers to the constant table, so it stays valid for the whole run; an unknown id
// gives null.
const Engine* find_engine(std::string_view id) {
  for (const auto& engine : kEngines) {
    if (engine.id == id) return &engine;
  }
  return nullptr;
}

const StepType* find_step_type(std::string_view type) {
  for (const auto& step : kStepTypes) {
    if (step.type == type) return &step;
  }
  return nullptr;
}

WorkflowStep plain_step(std::string id, std::string type, std::optional<std::string> value) {
  WorkflowStep step;
  step.id = std::move(id);
  // The label is looked up before the type is moved into the step; the other way round, the lookup
  // would read a moved-from string.
  step.label = default_step_label(type);
  step.step_type = std::move(type);
  step.value = std::move(value);
  return step;
}

}  // namespace

std::vector<WorkflowDefinition> builtin_workflows() {
  std::vector<WorkflowDefinition> list;
  for (const auto& engine : kEngines) {
    WorkflowDefinition w;
    w.id = std::string(engine.id);
    w.name = std::string(engine.name);
    // The engine id serves as both the workflow's own id and its engine, which lets the registry
    // recognise built-in ids by asking the engine table.
    w.workflow_id = std::string(engine.id);
    w.provider = std::string(engine.provider);
    w.media_type = std::string(engine.media_type);
    w.status = "ready";
    w.enabled = true;
    // save_workflow_definition refuses to change entries with this flag off.
    w.editable = false;
    w.steps = default_workflow_steps(engine.id);
    list.push_back(std::move(w));
  }
  return list;
}

std::string provider_label_for_engine(std::string_view engine_id) {
  const Engine* engine = find_engine(engine_id);
  return engine ? std::string(engine->provider) : std::string("Custom Provider");
}

bool is_supported_engine(std::string_view engine_id) { return find_engine(engine_id) != nullptr; }

std::string default_step_label(std::string_view step_type) {
  const StepType* step = find_step_type(step_type);
  return step ? std::string(step->label) : std::string("Custom step");
}

bool is_known_step_type(std::string_view step_type) { return find_step_type(step_type) != nullptr; }

WorkflowStep engine_step(std::string_view engine_id) {
  return plain_step(kEngineStepId, "set_engine", std::string(engine_id));
}

std::vector<WorkflowStep> default_workflow_steps(std::string_view engine_id) {
  // The id is not checked, so unknown text still gives one engine step carrying it.
  std::vector<WorkflowStep> steps{engine_step(engine_id)};
  if (engine_id != kBrowserAutomation) return steps;
  steps.push_back(plain_step("step-open-browser", "open_browser", std::nullopt));
  steps.push_back(plain_step("step-goto", "goto", std::string(kDefaultGotoUrl)));
  // Step values are text, numbers included.
  steps.push_back(plain_step("step-wait", "wait", std::string("2")));
  steps.push_back(plain_step("step-capture", "capture_screenshot", std::nullopt));
  steps.push_back(plain_step("step-close-browser", "close_browser", std::nullopt));
  return steps;
}

}  // namespace corvane
