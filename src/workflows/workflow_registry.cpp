/*
 * Builds the workflow list from the built-ins and the stored entries, and answers lookups on the
 * shared list. The merge filters and repairs stored entries without touching shared state. The
 * lookups take the workflows lock and return copies, so callers can use a result after the lock is
 * gone and do not see later edits in it.
 */
#include "workflows/workflow_registry.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_part.hpp"
#include "workflows/workflow_catalog.hpp"
#include "workflows/workflow_save.hpp"

namespace corvane {
namespace {

bool is_builtin_id(const std::string& id) {
  return is_supported_engine(id);  // the built-in ids are the engine ids
}

// A stored entry with a built-in id is dropped, so built-in definitions come only from the
// catalog. The engine id must match exactly, while the media type may differ in case and outer
// spaces: " Image " passes.
bool qualifies(const WorkflowDefinition& w) {
  if (is_builtin_id(w.id)) return false;
  if (!is_supported_engine(w.workflow_id)) return false;
  const std::string media = ascii_lower(trimmed(w.media_type));
  return media == "image" || media == "browser";
}

void repair_entry(WorkflowDefinition& w) {
  w.editable = true;
  if (trimmed(w.status).empty()) w.status = "ready";
  if (trimmed(w.provider).empty()) w.provider = provider_label_for_engine(w.workflow_id);
  if (trimmed(w.name).empty()) w.name = w.id;
  if (!w.steps.empty()) {
    w.steps = repair_stored_steps(std::move(w.steps), w.workflow_id);
    // Checked after the repair, which may have dropped every step; the list then holds just the
    // inserted engine step. A disabled set_engine step does not count.
    const bool has_engine = std::any_of(w.steps.begin(), w.steps.end(),
                                        [](const WorkflowStep& s) { return s.enabled && s.step_type == "set_engine"; });
    if (!has_engine) w.steps.insert(w.steps.begin(), engine_step(w.workflow_id));
  } else {
    // Without request steps the normalisation cannot fail.
    auto steps =
        normalize_workflow_steps(std::nullopt, w.workflow_id, w.prompt_prefix, w.prompt_suffix, w.default_style_hint);
    if (steps) w.steps = std::move(*steps);
  }
}

}  // namespace

std::vector<WorkflowStep> repair_stored_steps(std::vector<WorkflowStep> steps, const std::string& engine_id) {
  std::vector<WorkflowStep> out;
  out.reserve(steps.size());
  for (auto& step : steps) {
    if (!is_known_step_type(step.step_type)) continue;
    if (trimmed(step.label).empty()) step.label = default_step_label(step.step_type);
    if (step.step_type == "set_engine") {
      const std::string value = step.value ? trimmed(*step.value) : std::string();
      // A supported engine is kept in trimmed form; a missing or unknown value becomes the
      // workflow's own engine.
      step.value = step.value && is_supported_engine(value) ? value : engine_id;
    } else if (step.step_type == "set_timeout_sec" && step.value) {
      auto seconds = parse_u64_text(trimmed(*step.value));
      // "300" is kept, while "301" or unreadable text leaves the step in place without a value.
      if (seconds && *seconds <= kMaxTimeoutStepSeconds) {
        step.value = std::to_string(*seconds);
      } else {
        step.value.reset();
      }
    }
    out.push_back(std::move(step));
  }
  return out;
}

std::vector<WorkflowDefinition> merge_builtin_workflows(std::vector<WorkflowDefinition> stored) {
  std::vector<WorkflowDefinition> merged = builtin_workflows();
  for (auto& entry : stored) {
    if (!qualifies(entry)) continue;
    repair_entry(entry);
    // Ids repeated among stored entries are not merged; lookups return the first one.
    merged.push_back(std::move(entry));
  }
  return merged;
}

Result<std::vector<WorkflowDefinition>> list_workflow_definitions(SettingsPart& state) {
  auto workflows = state.workflows.lock(lock_text::workflows);
  if (!workflows) return fail(workflows.error());
  return std::vector<WorkflowDefinition>(**workflows);
}

Result<WorkflowDefinition> find_workflow(SettingsPart& state, const std::string& id) {
  auto list = list_workflow_definitions(state);
  if (!list) return fail(list.error());
  for (auto& w : *list) {
    // The list is already a private copy, so the match is moved out of it.
    if (w.id == id) return std::move(w);
  }
  return fail("Workflow not found: " + id);
}

Result<WorkflowDefinition> resolve_run_workflow(SettingsPart& state, const std::optional<std::string>& id) {
  // Only an absent id selects the default; an empty one is looked up as it stands.
  const std::string wanted = id ? *id : std::string(kDefaultEngine);
  auto workflows = state.workflows.lock(lock_text::workflows);
  if (!workflows) return fail(workflows.error());
  for (const auto& w : **workflows) {
    if (w.id != wanted) continue;
    if (!w.enabled) return fail("Workflow is disabled: " + w.name);
    return w;
  }
  return fail("Workflow not found: " + wanted);
}

}  // namespace corvane
