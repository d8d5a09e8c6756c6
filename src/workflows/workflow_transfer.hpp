#pragma once
// Importing, exporting and deleting workflows.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

struct WorkerState;

// Pure. The imported steps through the save's normalisation, with their ids, labels and enabled flags kept.
Result<std::vector<WorkflowStep>> normalize_imported_steps(const std::vector<WorkflowStep>& steps,
                                                           const std::string& engine,
                                                           const std::optional<std::string>& prompt_prefix,
                                                           const std::optional<std::string>& prompt_suffix,
                                                           const std::optional<std::string>& default_style_hint);

// Main thread; blocks on disk I/O; takes the workflows lock, then saves the settings. Stores the file's workflow
// (an export file or a bare workflow) as a new custom workflow and answers it.
Result<WorkflowDefinition> import_workflow(WorkerState& state, const std::string& path);

// Main thread; blocks on disk I/O; takes the workflows lock. Writes the workflow as a pretty export file at
// `path` and answers the path.
Result<std::string> export_workflow(WorkerState& state, const std::string& id, const std::string& path);

// Main thread; takes the workflows lock, then saves the settings when something was removed. True when an
// editable workflow with exactly that id was removed.
Result<bool> delete_workflow(WorkerState& state, const std::string& id);

}  // namespace corvane
