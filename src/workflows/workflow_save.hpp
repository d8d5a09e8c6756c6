#pragma once
// Saving workflows: step normalisation, ids of new workflows and the save with its checks.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

struct WorkerState;

inline constexpr std::uint64_t kMaxTimeoutStepSeconds = 300;

// Pure. Checks and completes a step list; without steps, the default list of browser_automation or, for another
// engine, the steps made from the three older fields around the engine step. The first refused step's text.
Result<std::vector<WorkflowStep>> normalize_workflow_steps(
    const std::optional<std::vector<SaveWorkflowStepRequest>>& steps, const std::string& engine,
    const std::optional<std::string>& prompt_prefix, const std::optional<std::string>& prompt_suffix,
    const std::optional<std::string>& default_style_hint);

// Any thread. "custom-" and the ASCII slug of the name; when taken, a millisecond suffix, made unique against
// the list as well. "Workflow name must contain at least one alphanumeric character" for an empty slug.
Result<std::string> new_custom_workflow_id(const std::vector<WorkflowDefinition>& workflows, const std::string& name);

// Any thread; takes the workflows lock (released before save_settings), then saves the settings. Creates or updates
// a custom browser-automation workflow and answers a copy of it, or the first check's text.
Result<WorkflowDefinition> save_workflow_definition(WorkerState& state, const SaveWorkflowRequest& request);

}  // namespace corvane
