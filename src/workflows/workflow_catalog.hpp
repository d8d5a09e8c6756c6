#pragma once
// The fixed vocabulary of workflows: engines and provider labels, step types and default labels, default steps and
// the five built-in workflows. Pure; every comparison is exact and nothing is trimmed.

#include <string>
#include <string_view>
#include <vector>

#include "types/workflow_records.hpp"

namespace corvane {

inline constexpr const char* kDefaultEngine = "whisk_generate_image";
inline constexpr const char* kBrowserAutomation = "browser_automation";
inline constexpr const char* kEngineStepId = "step-set-engine";
inline constexpr const char* kDefaultGotoUrl = "https://www.youtube.com/";

// Pure. A new list of the five built-in workflows, in engine order.
std::vector<WorkflowDefinition> builtin_workflows();

// Pure. The provider label of an engine id, "Custom Provider" for any other text.
std::string provider_label_for_engine(std::string_view engine_id);

// Pure. True exactly for the five engine ids.
bool is_supported_engine(std::string_view engine_id);

// Pure. The default label of a step type, "Custom step" for any other text.
std::string default_step_label(std::string_view step_type);

// Pure. True exactly for the seventeen step types.
bool is_known_step_type(std::string_view step_type);

// Pure. The six default steps for browser_automation; for any other text one engine step with that value.
std::vector<WorkflowStep> default_workflow_steps(std::string_view engine_id);

// Pure. The enabled engine step "step-set-engine" with `engine_id` as its value.
WorkflowStep engine_step(std::string_view engine_id);

}  // namespace corvane
