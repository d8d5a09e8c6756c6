#pragma once
// The workflow registry: the start-up merge with the built-ins and its silent repair, listing and lookups.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

struct SettingsPart;

// Pure; main thread during setup. The five built-ins followed by the stored custom workflows that qualify,
// repaired; never fails.
std::vector<WorkflowDefinition> merge_builtin_workflows(std::vector<WorkflowDefinition> stored);

// Pure. Drops unknown step types, fills blank labels, repairs set_engine values and clears bad time-out values.
std::vector<WorkflowStep> repair_stored_steps(std::vector<WorkflowStep> steps, const std::string& engine_id);

// Any thread; takes the workflows lock. A copy of the whole list.
Result<std::vector<WorkflowDefinition>> list_workflow_definitions(SettingsPart& state);

// Any thread; takes the workflows lock. A copy of the first workflow with exactly that id, enabled or not.
Result<WorkflowDefinition> find_workflow(SettingsPart& state, const std::string& id);

// Any thread; takes the workflows lock. The workflow to run (default: whisk_generate_image), refused when disabled.
Result<WorkflowDefinition> resolve_run_workflow(SettingsPart& state, const std::optional<std::string>& id);

}  // namespace corvane
