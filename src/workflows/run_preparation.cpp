/*
 * Turns a run request and a stored workflow into the values the worker needs. The resolve
 * functions start from a base value and walk the workflow's steps in order, so among enabled steps
 * of one kind that set a value the last one counts. prepare_image_batch_run combines them with
 * launch options and save folder for a single-profile batch. Prompts can also be read from a text
 * file, which is split at blank lines.
 */
#include "workflows/run_preparation.hpp"

#include <filesystem>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/granted_paths.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "profiles/launch_options.hpp"
#include "state/profile_settings.hpp"
#include "state/state_parts.hpp"
#include "workflows/workflow_catalog.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_save.hpp"

namespace corvane {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Either sign is enough: the media type, compared without regard to case or outer spaces, or the
// engine name. It selects the default login timeout.
bool is_browser_automation(const WorkflowDefinition& workflow) {
  return ascii_lower(trimmed(workflow.media_type)) == "browser" || workflow.workflow_id == kBrowserAutomation;
}

}  // namespace

Result<std::string> resolve_workflow_engine(const WorkflowDefinition& workflow) {
  std::string engine = workflow.workflow_id;
  for (const auto& step : workflow.steps) {
    // Disabled steps and steps without a value leave the engine as it is, and so do blank values
    // below.
    if (!step.enabled || step.step_type != "set_engine" || !step.value) continue;
    const std::string value = trimmed(*step.value);
    if (value.empty()) continue;
    // Each value is checked as it is met, so an unsupported engine fails the run even if a later
    // step names a supported one.
    if (!is_supported_engine(value)) return fail("Workflow step set_engine is invalid: " + value);
    engine = value;
  }
  // Checked after the steps, so a set_engine step can replace an unsupported engine of the
  // workflow itself.
  if (!is_supported_engine(engine)) return fail("Unsupported workflow engine: " + engine);
  return engine;
}

// Prefixes and suffixes are collected apart from the base text, so replace_prompt drops only the
// base, wherever it stands among the steps. Prefix "oil painting", prompt "a cat" and suffix "4k"
// give "oil painting a cat 4k".
std::string apply_prompt_steps(const WorkflowDefinition& workflow, std::string_view prompt) {
  std::string base = trimmed(prompt);
  std::vector<std::string> prefixes, suffixes;
  for (const auto& step : workflow.steps) {
    if (!step.enabled) continue;
    if (step.step_type == "prompt_prefix" || step.step_type == "prompt_suffix") {
      auto value = trim_to_option(step.value);
      if (!value) continue;
      (step.step_type == "prompt_prefix" ? prefixes : suffixes).push_back(std::move(*value));
    } else if (step.step_type == "replace_prompt" && step.value) {
      // A blank value empties the base, while a step without a value is passed over.
      base = trimmed(*step.value);
    }
  }
  std::string joined;
  auto add = [&](const std::string& part) {
    if (!joined.empty()) joined += ' ';
    joined += part;
  };
  for (const auto& p : prefixes) add(p);
  // An empty base is left out, otherwise prefix and suffix would be joined by two spaces.
  if (!base.empty()) add(base);
  for (const auto& s : suffixes) add(s);
  return trimmed(joined);
}

std::optional<std::string> resolve_style_hint(const WorkflowDefinition& workflow,
                                              const std::optional<std::string>& requested) {
  auto hint = trim_to_option(requested);
  if (!hint) hint = trim_to_option(workflow.default_style_hint);
  for (const auto& step : workflow.steps) {
    // Steps override the request and the default. A blank value clears the hint, so a workflow can
    // switch it off.
    if (step.enabled && step.step_type == "set_style_hint") hint = trim_to_option(step.value);
  }
  return hint;
}

Result<std::uint64_t> resolve_manual_login_timeout(const WorkflowDefinition& workflow,
                                                   std::optional<std::uint64_t> requested) {
  std::uint64_t timeout =
      requested ? *requested : (is_browser_automation(workflow) ? kBrowserLoginTimeoutSec : kImageLoginTimeoutSec);
  // A step wins over the requested timeout: 120 requested and a step of "45" give 45. Unlike
  // set_engine, an enabled step with a blank value is an error, and so is one that is not a
  // number.
  for (const auto& step : workflow.steps) {
    if (!step.enabled || step.step_type != "set_timeout_sec") continue;
    auto value = trim_to_option(step.value);
    if (!value) return fail("set_timeout_sec step requires a value");
    auto seconds = parse_u64_text(*value);
    if (!seconds) return fail("Invalid set_timeout_sec value: " + *value);
    if (*seconds > kMaxTimeoutStepSeconds) return fail("set_timeout_sec must be between 0 and 300");
    timeout = *seconds;
  }
  return timeout;
}

// Gives exactly one prompt per input, in the same order. Only non-browser workflows apply their
// steps.
std::vector<std::string> prepare_batch_prompts(const std::vector<std::string>& prompts,
                                               const WorkflowDefinition& workflow) {
  std::vector<std::string> out;
  out.reserve(prompts.size());
  for (const auto& prompt : prompts) {
    if (workflow.media_type == "browser") {
      std::string kept = trimmed(prompt);
      out.push_back(kept.empty() ? std::string(kBlankBrowserPrompt) : std::move(kept));
    } else {
      out.push_back(apply_prompt_steps(workflow, prompt));
    }
  }
  return out;
}

// Line ends are unified first, so files with CRLF split the same way: "a\nb\r\n\r\nc" gives "a\nb"
// and "c". A line holding only spaces does not separate prompts.
std::vector<std::string> split_prompts_text(std::string_view text) {
  const std::string unified = crlf_to_lf(text);
  std::vector<std::string> prompts;
  std::size_t start = 0;
  for (;;) {
    std::size_t cut = unified.find("\n\n", start);
    std::string piece =
        trimmed(std::string_view(unified).substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    // Longer gaps leave blank pieces or leading line feeds: in "a\n\n\nb" the second piece is
    // "\nb", which trimming turns into "b".
    if (!piece.empty()) prompts.push_back(std::move(piece));
    if (cut == std::string::npos) break;
    start = cut + 2;
  }
  return prompts;
}

Result<std::vector<std::string>> load_prompts_from_txt(const std::string& file_path) {
  // The path must have been granted before the file is touched.
  if (auto granted = check_dialog_path(file_path); !granted) return fail(granted.error());
  auto bytes = read_regular_file(file_path, kDocumentReadLimit);
  if (!bytes) return fail("Cannot read txt file " + file_path + ": " + bytes.error());
  std::string_view raw = *bytes;
  // A byte order mark would otherwise stay at the front of the first prompt.
  if (raw.starts_with(kUtf8Bom)) raw.remove_prefix(kUtf8Bom.size());
  auto prompts = split_prompts_text(utf8_lossy(raw));
  if (prompts.empty()) return fail("No prompts found in txt file. Use blank lines to separate prompts.");
  return prompts;
}

Result<std::string> ensure_save_dir(SettingsPart& state, const std::optional<std::string>& save_dir) {
  if (save_dir && !is_blank_text(*save_dir)) {
    std::error_code ec;
    // An existing folder is no error. With the error code, file system failures come back as a
    // message instead of an exception.
    std::filesystem::create_directories(*save_dir, ec);
    if (ec) return fail("Cannot create save dir " + *save_dir + ": " + ec.message());
    return *save_dir;
  }
  // A missing or blank folder falls back to the output settings.
  return read_output_settings(state);
}

Result<PreparedImageBatch> prepare_image_batch_run(const WhiskBatchRunRequest& request, SettingsPart& state) {
  if (request.prompts.empty()) return fail("Prompts cannot be empty");
  auto launch = resolve_profile_launch_options(state, request.profile_id);
  if (!launch) return fail(launch.error());
  auto workflow = resolve_run_workflow(state, request.workflow_id);
  if (!workflow) return fail(workflow.error());
  PreparedImageBatch prepared;
  // This id labels the results; the body's workflow_id below receives the engine.
  prepared.workflow_id = workflow->id;
  auto& body = prepared.body;
  body.prompts = prepare_batch_prompts(request.prompts, *workflow);
  body.style_hint = resolve_style_hint(*workflow, request.style_hint);
  auto engine = resolve_workflow_engine(*workflow);
  if (!engine) return fail(engine.error());
  body.workflow_id = std::move(*engine);
  auto timeout = resolve_manual_login_timeout(*workflow, request.manual_login_timeout_sec);
  if (!timeout) return fail(timeout.error());
  body.manual_login_timeout_sec = *timeout;
  body.reference_image_path = request.reference_image_path;
  body.reference_title_image_path = request.reference_title_image_path;
  body.reference_scene_image_path = request.reference_scene_image_path;
  body.reference_style_image_path = request.reference_style_image_path;
  body.workflow_steps = workflow->steps;
  // The only step here that may create something on disk, so it follows the checks of profile,
  // workflow, engine and timeout.
  auto folder = ensure_save_dir(state, request.save_dir);
  if (!folder) return fail(folder.error());
  body.save_dir = std::move(*folder);
  // Last use of `launch`, so its strings can be moved out.
  body.profile_dir = std::move(launch->profile_dir);
  body.proxy = std::move(launch->proxy);
  body.headless = launch->headless;
  body.browser_type = std::move(launch->browser_type);
  body.remote_api_url = std::move(launch->remote_api_url);
  body.remote_profile_id = std::move(launch->remote_profile_id);
  return prepared;
}

}  // namespace corvane
