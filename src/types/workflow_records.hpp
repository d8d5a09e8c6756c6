#pragma once
// Workflows, their steps, the export file and the save requests; camelCase keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

// One step of a workflow.
struct WorkflowStep {
  std::string id;
  std::string step_type;
  std::string label;
  bool enabled = true;
  std::optional<std::string> value;
  std::optional<std::string> output_var;
};

// One workflow: an engine and its steps.
struct WorkflowDefinition {
  std::string id;
  std::string name;
  std::string workflow_id;
  std::string provider;
  std::string media_type;
  std::string status;
  bool enabled = true;
  bool editable = false;
  std::optional<std::string> prompt_prefix;
  std::optional<std::string> prompt_suffix;
  std::optional<std::string> default_style_hint;
  std::vector<WorkflowStep> steps;
};

// The export and import file of one workflow (written pretty). exported_at is Unix milliseconds.
struct WorkflowTransferFile {
  std::uint32_t version = 1;
  std::uint64_t exported_at = 0;
  WorkflowDefinition workflow;
};

// One step of a save request.
struct SaveWorkflowStepRequest {
  std::optional<std::string> id;
  std::string step_type;
  std::optional<std::string> label;
  std::optional<bool> enabled;
  std::optional<std::string> value;
  std::optional<std::string> output_var;
};

// Create or change a workflow (window command argument "request", HTTP API body).
struct SaveWorkflowRequest {
  std::optional<std::string> id;
  std::string name;
  std::string workflow_id;
  std::optional<std::string> provider;
  std::optional<std::string> media_type;
  std::optional<bool> enabled;
  std::optional<std::string> prompt_prefix;
  std::optional<std::string> prompt_suffix;
  std::optional<std::string> default_style_hint;
  std::optional<std::vector<SaveWorkflowStepRequest>> steps;
};

}  // namespace corvane

CORVANE_RECORD(WorkflowStep)
CORVANE_RECORD(WorkflowDefinition)
CORVANE_RECORD(WorkflowTransferFile)
CORVANE_RECORD(SaveWorkflowStepRequest)
CORVANE_RECORD(SaveWorkflowRequest)
