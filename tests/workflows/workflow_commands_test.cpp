// The window's workflow and image-run commands through their table rows: argument reading and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/command_table.hpp"
#include "base/granted_paths.hpp"
#include "runtime/dispatcher.hpp"
#include "runtime/fake_app.hpp"
#include "state/worker_state.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// Gives a test its own temporary folder, a state seeded with the built-in workflows and a fake app
// through which the command handlers reach that state. The settings path points into the folder,
// so a command that saves writes there and removing the folder clears the result away.
class WorkflowCommands : public ::testing::Test {
 protected:
  // The random suffix keeps test processes that run at the same time out of one another's folders.
  // Merging an empty stored list leaves just the five built-ins, and the counts and positions
  // checked below rely on that start.
  WorkflowCommands() {
    root_ = std::filesystem::temp_directory_path() / ("workflow-commands-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    state_->settings_path = root_ / "corvane-settings.json";
    **state_->workflows.lock("x") = merge_builtin_workflows({});
    app_.states().manage(state_);
  }
  ~WorkflowCommands() override { std::filesystem::remove_all(root_); }

  // Calls the row's handler directly on the test's thread, past the dispatcher, so the row's mode
  // plays no part here. An unknown name becomes an error answer instead of a null pointer being
  // followed.
  CommandAnswer call(const std::string& name, const Json& args) {
    const auto* row = command_table().find(name);
    if (row == nullptr) return fail("no row " + name);
    return row->handler(app_, CommandCall{.name = name, .args = args, .bytes_payload = false});
  }

  std::filesystem::path root_;
  std::shared_ptr<WorkerState> state_ = std::make_shared<WorkerState>();
  testing::FakeApp app_;
};

TEST_F(WorkflowCommands, RowsAndModes) {
  for (const char* name : {"run_image_workflow", "run_image_workflow_batch", "run_image_workflow_batch_live",
                           "run_image_workflow_batch_multi_profile_live", "import_workflow", "load_prompts_from_txt"}) {
    // This has to be an ASSERT, since the next line follows the pointer.
    ASSERT_NE(command_table().find(name), nullptr) << name;
    EXPECT_EQ(command_table().find(name)->mode, CommandMode::task) << name;
  }
  for (const char* name : {"list_workflows", "save_workflow", "delete_workflow", "export_workflow"}) {
    ASSERT_NE(command_table().find(name), nullptr) << name;
    EXPECT_EQ(command_table().find(name)->mode, CommandMode::main) << name;
  }
}

// Requests are read before anything runs, so none of these reaches the worker.
TEST_F(WorkflowCommands, RequestReadingTable) {
  // A request may also be an array with its fields by position: the last row sends nine values
  // where ten are expected and is refused for its length. The whole number 30.0 is still refused
  // as a float. In the `styleHint` row the wrong type is reported although `prompts` and
  // `profileIds` are missing too.
  struct Case {
    const char* command;
    Json request;
    std::string cause;  // the reader's text inside the argument error
  } cases[] = {
      {"run_image_workflow_batch", Json{{"prompt", "a"}}, "missing field `prompts`"},
      {"run_image_workflow", Json{{"prompt", nullptr}}, "invalid type: null, expected a string"},
      {"run_image_workflow_batch_live", Json{{"prompts", {"a", nullptr}}}, "invalid type: null, expected a string"},
      {"run_image_workflow_batch", Json{{"prompts", Json::array()}, {"manualLoginTimeoutSec", 30.0}},
       "invalid type: floating point `30.0`, expected u64"},
      {"run_image_workflow_batch", Json{{"prompts", Json::array()}, {"manualLoginTimeoutSec", "30"}},
       "invalid type: string \"30\", expected u64"},
      {"run_image_workflow_batch_multi_profile_live", Json{{"styleHint", 5}},
       "invalid type: integer `5`, expected a string"},
      {"run_image_workflow_batch_multi_profile_live", Json{{"prompts", Json::array()}}, "missing field `profileIds`"},
      {"run_image_workflow_batch",
       Json::array({nullptr, Json::array(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 9, expected struct WhiskBatchRunRequest with 10 elements"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, Json{{"request", c.request}});
    ASSERT_FALSE(answer) << c.command;
    // The cause is only searched for, because the full message also carries the prefix that the
    // next check pins down.
    EXPECT_NE(answer.error().find(c.cause), std::string::npos) << c.command << ": " << answer.error();
    EXPECT_TRUE(answer.error().starts_with("invalid args `request` for command `" + std::string(c.command) + "`: "))
        << answer.error();
  }
}

// The steps build on one another: the export needs the id made by the save, the import needs the
// exported file, and the first delete takes the id the import returned.
TEST_F(WorkflowCommands, SaveListExportImportDeleteAndPrompts) {
  auto saved = call("save_workflow", Json{{"request", {{"name", "Shots"}, {"workflowId", ""}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(Json::parse(*saved)["id"], "custom-shots");
  auto list = Json::parse(call("list_workflows", Json::object()).value());
  // Five built-ins plus the saved workflow make six, with the new one last. The request sent no
  // steps, so it got the six default ones.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[5]["steps"].size(), 6u);

  const auto path = (root_ / "out.json").string();
  // Both paths are granted before their files exist, as a save dialog would do, so a grant does
  // not depend on the file being there.
  grant_dialog_path(path);
  grant_dialog_path(root_ / "p.txt");
  EXPECT_EQ(call("export_workflow", Json{{"id", "custom-shots"}, {"path", path}}).value(), Json(path).dump());
  auto imported = Json::parse(call("import_workflow", Json{{"path", path}}).value());
  // The original is still stored, so the imported copy must get an id of its own.
  EXPECT_NE(imported["id"], "custom-shots");
  EXPECT_EQ(call("delete_workflow", Json{{"id", imported["id"]}}).value(), "true");
  // Deleting a built-in is not an error; the answer false says that nothing was removed.
  EXPECT_EQ(call("delete_workflow", Json{{"id", "whisk_generate_image"}}).value(), "false");

  std::ofstream(root_ / "p.txt") << "one\n\ntwo\n";
  EXPECT_EQ(call("load_prompts_from_txt", Json{{"filePath", (root_ / "p.txt").string()}}).value(), R"(["one","two"])");
}

// A read of a user-chosen file answers from another thread: the dispatcher returns while the answer is still held
// back, so a slow disk keeps the window's loop free. A read on the main thread would time out here instead.
TEST_F(WorkflowCommands, FileReadsAnswerOffTheDispatchingThread) {
  std::ofstream(root_ / "p.txt") << "one\n\ntwo\n";
  std::ofstream(root_ / "s.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  const auto exported = (root_ / "w.json").string();
  for (const auto& path : {root_ / "p.txt", root_ / "s.png", std::filesystem::path(exported)}) grant_dialog_path(path);
  auto saved = call("save_workflow", Json{{"request", {{"name", "Shots"}, {"workflowId", ""}}}});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(call("export_workflow", Json{{"id", "custom-shots"}, {"path", exported}}));

  // The import is matched by a prefix ending in a dash because `custom-shots` is taken and the
  // copy's id gets a varying suffix. The screenshot comes back as a base64 JSON string, and its
  // expected start covers the PNG signature written above.
  struct Case {
    const char* command;
    Json args;
    std::string starts;  // the start of the answer's JSON text
  } cases[] = {
      {"load_prompts_from_txt", Json{{"filePath", (root_ / "p.txt").string()}}, R"(["one","two"])"},
      {"read_feedback_screenshot", Json{{"filePath", (root_ / "s.png").string()}}, "\"iVBORw0KGg"},
      {"import_workflow", Json{{"path", exported}}, R"({"id":"custom-shots-)"},
  };
  const auto dispatching = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Fulfilled only after `dispatch_command` has returned, which is what lets the reply below
    // tell an inline answer from a late one.
    std::promise<void> returned;
    auto released = returned.get_future().share();
    std::promise<std::pair<std::thread::id, CommandAnswer>> answered;
    // An inline call would block here for the full 30 seconds, since `returned` cannot be
    // fulfilled until the dispatcher comes back, and would then pass on the "answered inline"
    // error. From another thread the wait ends as soon as the dispatcher returns.
    CommandReply reply([&](CommandAnswer a) {
      const bool held = released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      answered.set_value({std::this_thread::get_id(), held ? std::move(a) : CommandAnswer(fail("answered inline"))});
    });
    ASSERT_TRUE(dispatch_command(command_table(), app_, CommandCall{.name = c.command, .args = c.args}, reply));
    returned.set_value();
    // Blocks until the reply has delivered, which matters because the callback refers to promises
    // local to this round of the loop.
    auto [thread, answer] = answered.get_future().get();
    EXPECT_NE(thread, dispatching);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(c.starts)) << *answer;
  }
}

}  // namespace
}  // namespace corvane
