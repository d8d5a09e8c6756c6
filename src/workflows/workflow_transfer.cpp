/*
 * Moves workflow definitions between files on disk and the list held in the worker state. Import
 * and export first check that the path came from a dialog. Import then reads, parses and validates
 * the file before it takes the list's lock, so a rejected file leaves the list unchanged. The lock
 * covers just the work on the list, and file writes come after it is released. Import and delete
 * change the list first and save the settings second, so a failed save is answered as an error
 * although the list in memory has already changed.
 */
#include "workflows/workflow_transfer.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/granted_paths.hpp"
#include "base/text.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"
#include "workflows/workflow_catalog.hpp"
#include "workflows/workflow_save.hpp"

namespace corvane {
namespace {

constexpr unsigned kExportFileMode = 0644;

// Tries the export wrapper first and falls back to a bare definition. When both reads fail, the
// error describes the bare attempt, even if the text was meant as an export file.
Result<WorkflowDefinition> read_workflow_file(const std::string& text) {
  if (auto file = json::read<WorkflowTransferFile>(text)) return std::move(file->workflow);
  auto bare = json::read<WorkflowDefinition>(text);
  if (!bare) return fail("Invalid workflow file format: " + bare.error());
  return std::move(*bare);
}

}  // namespace

Result<std::vector<WorkflowStep>> normalize_imported_steps(const std::vector<WorkflowStep>& steps,
                                                           const std::string& engine,
                                                           const std::optional<std::string>& prompt_prefix,
                                                           const std::optional<std::string>& prompt_suffix,
                                                           const std::optional<std::string>& default_style_hint) {
  // Rebuilds each step as a save request, so that imported steps go through the same
  // normalize_workflow_steps call as saved ones. The order of the steps is kept.
  std::vector<SaveWorkflowStepRequest> requests;
  requests.reserve(steps.size());
  for (const auto& step : steps) {
    requests.push_back(SaveWorkflowStepRequest{.id = step.id,
                                               .step_type = step.step_type,
                                               .label = step.label,
                                               .enabled = step.enabled,
                                               .value = step.value,
                                               .output_var = step.output_var});
  }
  return normalize_workflow_steps(requests, engine, prompt_prefix, prompt_suffix, default_style_hint);
}

Result<WorkflowDefinition> import_workflow(WorkerState& state, const std::string& path) {
  // Must come before the read, so that a path nobody picked in a dialog is never opened.
  if (auto granted = check_dialog_path(path); !granted) return fail(granted.error());
  auto text = read_regular_file(path, kDocumentReadLimit);
  if (!text) return fail("Failed to read workflow file " + path + ": " + text.error());
  auto file = read_workflow_file(*text);
  if (!file) return fail(file.error());
  const std::string name = trimmed(file->name);
  if (name.empty()) return fail("Imported workflow name cannot be empty");
  // The workflow id must match exactly after trimming, while the media type also ignores ASCII
  // case: " Browser " passes.
  if (trimmed(file->workflow_id) != kBrowserAutomation || ascii_lower(trimmed(file->media_type)) != "browser") {
    return fail("Only browser automation workflows can be imported right now.");
  }
  const std::string engine = kBrowserAutomation;
  auto steps =
      normalize_imported_steps(file->steps, engine, file->prompt_prefix, file->prompt_suffix, file->default_style_hint);
  if (!steps) return fail(steps.error());
  // A provider that is blank after trimming gets the engine's own label.
  const std::string provider =
      trimmed(file->provider).empty() ? provider_label_for_engine(engine) : trimmed(file->provider);
  WorkflowDefinition created;
  {
    auto workflows = state.workflows.lock(lock_text::workflows);
    if (!workflows) return fail(workflows.error());
    // The new id is worked out from the current list, and the push happens under the same lock, so
    // no other import can change the list between the two. The id in the file is not used.
    auto id = new_custom_workflow_id(**workflows, name);
    if (!id) return fail(id.error());
    created.id = std::move(*id);
    created.name = name;
    created.workflow_id = engine;
    created.provider = provider;
    created.media_type = "browser";
    created.status = "ready";
    created.enabled = file->enabled;
    // delete_workflow removes editable entries only, so this flag is what lets an imported
    // workflow be deleted later.
    created.editable = true;
    created.prompt_prefix = trim_to_option(file->prompt_prefix);
    created.prompt_suffix = trim_to_option(file->prompt_suffix);
    created.default_style_hint = trim_to_option(file->default_style_hint);
    created.steps = std::move(*steps);
    (*workflows)->push_back(created);
  }
  if (auto status = save_settings(state); !status) return fail(status.error());
  return created;
}

Result<std::string> export_workflow(WorkerState& state, const std::string& id, const std::string& path) {
  if (auto granted = check_dialog_path(path); !granted) return fail(granted.error());
  WorkflowTransferFile file;
  {
    auto workflows = state.workflows.lock(lock_text::workflows);
    if (!workflows) return fail(workflows.error());
    auto it = std::find_if((*workflows)->begin(), (*workflows)->end(),
                           [&](const WorkflowDefinition& w) { return w.id == id; });
    if (it == (*workflows)->end()) return fail("Workflow not found: " + id);
    // Copies the entry so that the JSON and the disk write below need no lock.
    file.workflow = *it;
  }
  file.version = 1;
  file.exported_at = now_unix_ms();
  const std::string text = json::write_pretty(file);
  if (auto status = write_file_atomic(path, text, kExportFileMode); !status) {
    return fail("Failed to write export file " + path + ": " + status.error());
  }
  return path;
}

Result<bool> delete_workflow(WorkerState& state, const std::string& id) {
  bool removed = false;
  {
    auto workflows = state.workflows.lock(lock_text::workflows);
    if (!workflows) return fail(workflows.error());
    auto& list = **workflows;
    const auto before = list.size();
    // Both conditions must hold: a matching entry that is not editable stays in the list, and the
    // answer is then false, the same as for an unknown id.
    std::erase_if(list, [&](const WorkflowDefinition& w) { return w.id == id && w.editable; });
    removed = list.size() < before;
  }
  // Nothing changed, so the settings file is not rewritten.
  if (!removed) return false;
  if (auto status = save_settings(state); !status) return fail(status.error());
  return true;
}

}  // namespace corvane
