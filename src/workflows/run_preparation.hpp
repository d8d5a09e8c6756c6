#pragma once
// What an image run sends: engine, prompts, style hint, sign-in time-out, save folder, and the whole body of a
// one-profile batch; and the prompts of a text file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/image_command_records.hpp"
#include "types/image_run_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

struct SettingsPart;

inline constexpr std::uint64_t kBrowserLoginTimeoutSec = 0;
inline constexpr std::uint64_t kImageLoginTimeoutSec = 60;
inline constexpr const char* kBlankBrowserPrompt = "browser-workflow";

// Pure. The workflow's engine after its enabled set_engine steps (the last valid one wins).
Result<std::string> resolve_workflow_engine(const WorkflowDefinition& workflow);

// Pure. Prefixes, the base prompt (or its replacement) and suffixes of the enabled prompt steps, space-joined.
std::string apply_prompt_steps(const WorkflowDefinition& workflow, std::string_view prompt);

// Pure. The request's hint, else the workflow's default, overridden by each enabled set_style_hint step.
std::optional<std::string> resolve_style_hint(const WorkflowDefinition& workflow,
                                              const std::optional<std::string>& requested);

// Pure. The request's time-out, else 0 for browser automations and 60 otherwise, overridden by each enabled
// set_timeout_sec step.
Result<std::uint64_t> resolve_manual_login_timeout(const WorkflowDefinition& workflow,
                                                   std::optional<std::uint64_t> requested);

// Pure. Each prompt prepared on its own: trimmed for a "browser" workflow (blank: "browser-workflow"), otherwise
// through the prompt steps.
std::vector<std::string> prepare_batch_prompts(const std::vector<std::string>& prompts,
                                               const WorkflowDefinition& workflow);

// Pure. The prompts of a text: pieces between blank lines, trimmed, empty ones dropped.
std::vector<std::string> split_prompts_text(std::string_view text);

// Any thread; blocks on disk I/O. The prompts of a text file (BOM dropped, decoded lossily).
Result<std::vector<std::string>> load_prompts_from_txt(const std::string& file_path);

// Any thread; may create folders; takes the output lock when no folder is given. The given folder (created,
// untrimmed) when not blank, else the output folder of the settings.
Result<std::string> ensure_save_dir(SettingsPart& state, const std::optional<std::string>& save_dir);

struct PreparedImageBatch {
  std::string workflow_id;  // the resolved workflow's id, reported with the results
  ImageBatchWorkerRequest body;
};

// Any thread; takes its locks one at a time; creates the save folder last. The body of a one-profile batch.
Result<PreparedImageBatch> prepare_image_batch_run(const WhiskBatchRunRequest& request, SettingsPart& state);

}  // namespace corvane
