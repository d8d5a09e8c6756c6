// Engine, prompt, style and time-out resolution, prompt splitting, and the prompt text file.
#include "workflows/run_preparation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/granted_paths.hpp"

namespace corvane {
namespace {

// An absent value and a blank one are different inputs, so `value` stays optional here.
WorkflowStep step(std::string type, std::optional<std::string> value, bool enabled = true) {
  return WorkflowStep{.id = "s",
                      .step_type = std::move(type),
                      .label = "L",
                      .enabled = enabled,
                      .value = std::move(value),
                      .output_var = std::nullopt};
}

// The defaults describe a valid image workflow, so a test names only the part it is about.
WorkflowDefinition workflow(std::vector<WorkflowStep> steps, std::string engine = "whisk_generate_image",
                            std::string media = "image") {
  WorkflowDefinition w;
  w.id = "custom-x";
  w.name = "X";
  w.workflow_id = std::move(engine);
  w.media_type = std::move(media);
  w.status = "ready";
  w.steps = std::move(steps);
  return w;
}

// The last enabled step with a non-blank value decides, after trimming. Disabled and blank steps
// are passed over. An invalid enabled step is an error even when a valid one follows it.
TEST(RunPreparation, EngineTable) {
  struct Case {
    std::vector<WorkflowStep> steps;
    // Holds the engine or the error text, whichever the row should give.
    std::string expected;
  } cases[] = {
      {{}, "whisk_generate_image"},
      {{step("set_engine", "grok_generate_image"), step("set_engine", " flow_generate_image ")}, "flow_generate_image"},
      {{step("set_engine", "grok_generate_image"), step("set_engine", "dalle", false)}, "grok_generate_image"},
      {{step("set_engine", "gemini_generate_image"), step("set_engine", "  ")}, "gemini_generate_image"},
      {{step("set_engine", " dalle "), step("set_engine", "grok_generate_image")},
       "Workflow step set_engine is invalid: dalle"},
  };
  for (const auto& c : cases) {
    auto engine = resolve_workflow_engine(workflow(c.steps));
    EXPECT_EQ(engine ? *engine : engine.error(), c.expected);
  }
  // A bad engine on the workflow itself has a different text from a bad `set_engine` step.
  EXPECT_EQ(resolve_workflow_engine(workflow({}, "dalle")).error(), "Unsupported workflow engine: dalle");
}

// Prefixes keep their step order and parts are trimmed and joined with one space, so `A`, ` B `, `
// P ` and `S` give `A B P S`. A blank prefix or suffix adds nothing, but a blank `replace_prompt`
// empties the prompt, and a suffix after it then stands alone without a leading space.
TEST(RunPreparation, PromptStepsTable) {
  struct Case {
    std::vector<WorkflowStep> steps;
    std::string prompt;
    std::string expected;
  } cases[] = {
      {{step("prompt_prefix", "A"), step("prompt_prefix", " B "), step("prompt_suffix", "S")}, " P ", "A B P S"},
      {{step("prompt_prefix", "  "), step("prompt_suffix", std::nullopt), step("prompt_prefix", "off", false)},
       "P",
       "P"},
      {{step("replace_prompt", "  "), step("prompt_suffix", "S")}, "P", "S"},
      {{
           step("replace_prompt", ""),
       },
       "P",
       ""},
      {{step("replace_prompt", std::nullopt), step("replace_prompt", "Q"), step("replace_prompt", " R ")}, "P", "R"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_prompt_steps(workflow(c.steps), c.prompt), c.expected);

  // A "browser" workflow (exact word) trims instead and never applies the steps.
  auto browser = workflow({step("prompt_prefix", "A")}, "browser_automation", "browser");
  // A blank prompt is replaced by the placeholder `browser-workflow` and not dropped, so the list
  // keeps its length.
  EXPECT_EQ(prepare_batch_prompts({"  ", " p "}, browser), (std::vector<std::string>{"browser-workflow", "p"}));
  // The capital letter makes this an ordinary workflow, so the prefix step applies. The time-out
  // rule below is looser and accepts ` BROWSER `.
  auto near_browser = workflow({step("prompt_prefix", "A")}, "browser_automation", "Browser");
  EXPECT_EQ(prepare_batch_prompts({" p "}, near_browser), (std::vector<std::string>{"A p"}));
}

// An enabled step beats the request, and the request beats the workflow's default. Values are
// trimmed.
TEST(RunPreparation, StyleHintTable) {
  auto plain = workflow({});
  plain.default_style_hint = " noir ";
  EXPECT_EQ(resolve_style_hint(plain, std::string(" vivid ")), std::optional<std::string>("vivid"));
  // A blank request counts as none, so the default is used.
  EXPECT_EQ(resolve_style_hint(plain, std::string("  ")), std::optional<std::string>("noir"));
  auto overriding = workflow({step("set_style_hint", "pastel"), step("set_style_hint", "off", false)});
  EXPECT_EQ(resolve_style_hint(overriding, std::string("vivid")), std::optional<std::string>("pastel"));
  // The later blank step undoes `pastel` and also blocks the requested `vivid`, leaving no hint at
  // all.
  auto clearing = workflow({step("set_style_hint", "pastel"), step("set_style_hint", " ")});
  EXPECT_EQ(resolve_style_hint(clearing, std::string("vivid")), std::nullopt);
}

// A step wins over the request, and without either the result is 60, or 0 for a browser workflow.
// The browser case is met by the engine or by the media type, the latter regardless of case and
// outer spaces. The limit of 300 binds steps only: a requested 1000 passes, while a step of 301 is
// an error.
TEST(RunPreparation, TimeoutTable) {
  struct Case {
    WorkflowDefinition w;
    std::optional<std::uint64_t> requested;
    std::string expected;
  } cases[] = {
      {workflow({}), 1000, "1000"},
      {workflow({}), std::nullopt, "60"},
      {workflow({}, "browser_automation", "image"), std::nullopt, "0"},
      {workflow({}, "whisk_generate_image", " BROWSER "), std::nullopt, "0"},
      {workflow({step("set_timeout_sec", "30")}), 1000, "30"},
      {workflow({step("set_timeout_sec", "999", false)}), std::nullopt, "60"},
      {workflow({step("set_timeout_sec", "301")}), 5, "set_timeout_sec must be between 0 and 300"},
      {workflow({step("set_timeout_sec", " ")}), 5, "set_timeout_sec step requires a value"},
      {workflow({step("set_timeout_sec", "1e2")}), 5, "Invalid set_timeout_sec value: 1e2"},
  };
  // Bad step values are errors and do not fall back to the request of 5. `1e2` is not read as 100,
  // and the disabled `999` is not checked at all.
  for (const auto& c : cases) {
    auto t = resolve_manual_login_timeout(c.w, c.requested);
    EXPECT_EQ(t ? std::to_string(*t) : t.error(), c.expected);
  }
}

// One or more empty lines separate prompts, and `\r\n` counts as a line feed. A single line feed
// stays inside its prompt. Pieces are trimmed and blank ones dropped, so text made only of blank
// lines gives an empty list.
TEST(RunPreparation, PromptSplittingTable) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\r\n\r\n\r\n\r\nb", {"a", "b"}},
      {"one\nline two\n\nthree", {"one\nline two", "three"}},
      {"a\n  \nb", {"a\n  \nb"}},  // a line of spaces does not separate
      {"\n\n \n\n", {}},
      {"  x  ", {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_prompts_text(c.text), c.expected) << c.text;
}

TEST(RunPreparation, PromptFileDropsBomAndRefusesEmptyFiles) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("prompts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The byte order mark has a literal of its own because a hex escape takes in all hex digits
    // that follow, and the `f` of `first` would become part of `\xBF`. The temporary stream closes
    // at the end of the statement, so the bytes are on disk before they are read.
    std::ofstream(dir / "p.txt", std::ios::binary) << "\xEF\xBB\xBF"
                                                      "first\r\n\r\n\r\n\r\nsecond \xFF\r\n";
    std::ofstream(dir / "blank.txt", std::ios::binary) << "\r\n\r\n  \r\n";
  }
  // `none.txt` is granted but never created, so the error checked below comes from reading the
  // file.
  for (const char* name : {"p.txt", "blank.txt", "none.txt"}) grant_dialog_path(dir / name);
  auto prompts = load_prompts_from_txt((dir / "p.txt").string());
  ASSERT_TRUE(prompts) << prompts.error();
  // The mark is gone, and the invalid byte `\xFF` has become U+FFFD, which is `EF BF BD` in UTF-8.
  EXPECT_EQ(*prompts, (std::vector<std::string>{"first", "second \xEF\xBF\xBD"}));
  // The splitter returns an empty list for blank text, but the file loader turns that into an
  // error.
  EXPECT_EQ(load_prompts_from_txt((dir / "blank.txt").string()).error(),
            "No prompts found in txt file. Use blank lines to separate prompts.");
  EXPECT_TRUE(load_prompts_from_txt((dir / "none.txt").string()).error().starts_with("Cannot read txt file "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane
