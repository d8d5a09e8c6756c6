/*
 * Checks a request to save a workflow, turns its steps into a normal form and writes the result
 * into the shared list. Checks that need no shared data, step normalisation included, run before
 * the workflows lock is taken, so a request refused there leaves the list untouched. Under the
 * lock an entry is created or found, filled in and copied; after the lock is released, the
 * settings are saved and the copy is returned. The step normalisation also serves the registry
 * when it repairs stored entries that have no steps.
 */
#include "workflows/workflow_save.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "workflows/workflow_catalog.hpp"

namespace corvane {
namespace {

WorkflowStep fixed_step(const char* id, const char* type, std::string value) {
  WorkflowStep step;
  step.id = id;
  step.step_type = type;
  step.label = default_step_label(type);
  step.value = std::move(value);
  return step;
}

// Builds one stored step or returns the text of the first check it fails. `n` is the step's place
// counted from 1 and is used only for a generated id.
Result<WorkflowStep> normalize_step(const SaveWorkflowStepRequest& request, const std::string& engine, std::size_t n) {
  WorkflowStep step;
  step.step_type = trimmed(request.step_type);
  if (!is_known_step_type(step.step_type)) return fail("Unsupported step_type: " + step.step_type);
  step.value = trim_to_option(request.value);
  if (step.step_type == "set_engine") {
    if (!step.value) step.value = engine;
    // Applies to disabled steps too, so a step that is switched on later already names a supported
    // engine.
    if (!is_supported_engine(*step.value)) return fail("Step set_engine uses unsupported engine: " + *step.value);
  } else if (step.step_type == "set_timeout_sec") {
    if (!step.value) return fail("Step set_timeout_sec requires a numeric value");
    auto seconds = parse_u64_text(*step.value);
    if (!seconds) return fail("Invalid timeout value: " + *step.value);
    // Both ends are allowed: 0 and 300 pass, 301 is refused.
    if (*seconds > kMaxTimeoutStepSeconds) return fail("Timeout step must be between 0 and 300 seconds");
    // Written back from the parsed number, so the stored text has one plain decimal form.
    step.value = std::to_string(*seconds);
  }
  // A given id is kept as it is, without trimming or a check for duplicates. Otherwise a "wait"
  // step in third place becomes "step-wait-3".
  step.id = request.id ? *request.id : "step-" + step.step_type + "-" + std::to_string(n);
  auto label = trim_to_option(request.label);
  step.label = label ? *label : default_step_label(step.step_type);
  step.output_var = trim_to_option(request.output_var);
  step.enabled = request.enabled.value_or(true);
  return step;
}

bool has_enabled_engine_step(const std::vector<WorkflowStep>& steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const WorkflowStep& s) { return s.enabled && s.step_type == "set_engine"; });
}

std::string slug_of(const std::string& name) {
  std::string slug;
  bool in_gap = false;
  for (char c : name) {
    // Explicit ASCII ranges keep the result independent of the locale. Each byte of a non-ASCII
    // character counts as a gap, so a name made only of such characters gives an empty slug, which
    // new_custom_workflow_id refuses.
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (digit || upper || lower) {
      if (in_gap) slug += '-';
      in_gap = false;
      slug += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      in_gap = true;
    }
  }
  // Gaps are written only before a kept character, so the slug has no "-" at either end.
  return slug;
}

bool id_taken(const std::vector<WorkflowDefinition>& workflows, const std::string& id) {
  return std::any_of(workflows.begin(), workflows.end(), [&](const WorkflowDefinition& w) { return w.id == id; });
}

}  // namespace

Result<std::vector<WorkflowStep>> normalize_workflow_steps(
    const std::optional<std::vector<SaveWorkflowStepRequest>>& steps, const std::string& engine,
    const std::optional<std::string>& prompt_prefix, const std::optional<std::string>& prompt_suffix,
    const std::optional<std::string>& default_style_hint) {
  std::vector<WorkflowStep> out;
  // An empty list is treated like a missing one, so both lead to the default steps below.
  if (steps && !steps->empty()) {
    for (std::size_t i = 0; i < steps->size(); ++i) {
      auto step = normalize_step((*steps)[i], engine, i + 1);
      if (!step) return fail(step.error());
      out.push_back(std::move(*step));
    }
    // A disabled set_engine step is kept but does not count, so an enabled one is put in front of
    // the list.
    if (!has_enabled_engine_step(out)) out.insert(out.begin(), engine_step(engine));
    return out;
  }
  // The default browser steps do not use the prefix, suffix or style arguments; those become steps
  // only for the other engines.
  if (engine == kBrowserAutomation) return default_workflow_steps(engine);
  if (auto prefix = trim_to_option(prompt_prefix)) {
    out.push_back(fixed_step("step-legacy-prefix", "prompt_prefix", *prefix));
  }
  out.push_back(engine_step(engine));
  if (auto suffix = trim_to_option(prompt_suffix)) {
    out.push_back(fixed_step("step-legacy-suffix", "prompt_suffix", *suffix));
  }
  if (auto style = trim_to_option(default_style_hint)) {
    out.push_back(fixed_step("step-legacy-style", "set_style_hint", *style));
  }
  return out;
}

// Reads the list without locking, so the caller must hold the workflows lock until the new entry
// is in the list. Otherwise two creations could choose the same id.
Result<std::string> new_custom_workflow_id(const std::vector<WorkflowDefinition>& workflows, const std::string& name) {
  const std::string slug = slug_of(name);
  if (slug.empty()) return fail("Workflow name must contain at least one alphanumeric character");
  std::string id = "custom-" + slug;
  if (!id_taken(workflows, id)) return id;
  const std::string stamped = id + "-" + std::to_string(now_unix_ms());
  // Two creations of one name within a millisecond would otherwise share the stamped id.
  id = stamped;
  // Numbering starts at 2 because the stamped id itself is the first candidate. With "custom-shop"
  // taken at stamp 1000, the tries are "custom-shop-1000", "custom-shop-1000-2",
  // "custom-shop-1000-3".
  for (std::uint64_t n = 2; id_taken(workflows, id); ++n) id = stamped + "-" + std::to_string(n);
  return id;
}

Result<WorkflowDefinition> save_workflow_definition(WorkerState& state, const SaveWorkflowRequest& request) {
  const std::string name = trimmed(request.name);
  if (name.empty()) return fail("Workflow name cannot be empty");
  const std::string engine_given = trimmed(request.workflow_id);
  // A blank engine is accepted and means browser_automation, the same as naming it.
  if (!engine_given.empty() && engine_given != kBrowserAutomation) {
    return fail("Custom workflows are browser automations only (workflow_id = browser_automation).");
  }
  const std::string engine = kBrowserAutomation;
  auto provider_given = trim_to_option(request.provider);
  const std::string provider = provider_given ? *provider_given : provider_label_for_engine(engine);
  if (request.media_type) {
    const std::string media = ascii_lower(trimmed(*request.media_type));
    if (!media.empty() && media != "browser") {
      return fail("Custom workflows are browser automations only (media_type = browser).");
    }
  }
  auto steps = normalize_workflow_steps(request.steps, engine, request.prompt_prefix, request.prompt_suffix,
                                        request.default_style_hint);
  if (!steps) return fail(steps.error());

  WorkflowDefinition saved;
  {
    // One lock covers choosing the id, adding or finding the entry and filling it in, so other
    // holders of the lock never see a half-filled workflow.
    auto workflows = state.workflows.lock(lock_text::workflows);
    if (!workflows) return fail(workflows.error());
    auto& list = **workflows;
    WorkflowDefinition* target = nullptr;
    if (!request.id) {
      auto id = new_custom_workflow_id(list, name);
      if (!id) return fail(id.error());
      WorkflowDefinition created;
      created.id = std::move(*id);
      created.editable = true;
      list.push_back(std::move(created));
      // Points into the vector, so nothing may be added to or removed from the list while `target`
      // is in use.
      target = &list.back();
    } else {
      auto it =
          std::find_if(list.begin(), list.end(), [&](const WorkflowDefinition& w) { return w.id == *request.id; });
      if (it == list.end()) return fail("Workflow not found: " + *request.id);
      // The id is known here but its entry is read-only, as the catalog marks the built-ins.
      if (!it->editable) return fail("Built-in workflow cannot be edited.");
      target = &*it;
    }
    target->name = name;
    target->workflow_id = engine;
    target->provider = provider;
    target->media_type = "browser";
    target->status = "ready";
    // Updates overwrite these fields as well: a request without the flag enables the workflow, and
    // an omitted prefix, suffix or style hint replaces the earlier one.
    target->enabled = request.enabled.value_or(true);
    target->prompt_prefix = trim_to_option(request.prompt_prefix);
    target->prompt_suffix = trim_to_option(request.prompt_suffix);
    target->default_style_hint = trim_to_option(request.default_style_hint);
    target->steps = std::move(*steps);
    // Copied while the lock is held, because `target` refers to shared data that another thread
    // may change once it is released.
    saved = *target;
  }
  if (auto status = save_settings(state); !status) return fail(status.error());
  return saved;
}

}  // namespace corvane
