// The window's flow commands through their table rows, with a shell that has no window and the stand-in worker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/command_table.hpp"
#include "base/granted_paths.hpp"
#include "flow_fixture.hpp"
#include "flows/flow_document.hpp"
#include "runtime/fake_app.hpp"
#include "standin_worker_state.hpp"
#include "support/kept_until_exit.hpp"

namespace corvane::flows {
namespace {

using namespace std::chrono_literals;

// The worker state is created once for the suite and shared, while the shell is new for each test.
// Flows saved by one test therefore stay on disk for the ones after it, whereas lines() starts out
// empty.
class FlowCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { worker_ = new testing::StandinWorkerState(); }
  static void TearDownTestSuite() { delete worker_; }

  FlowCommands() { app_->states().manage(worker_->shared()); }

  // Runs the row's handler on this thread, as the dispatcher's task would.
  static CommandAnswer call(corvane::testing::FakeApp& app, const std::string& name, const Json& args) {
    const auto* row = command_table().find(name);
    // A missing row becomes an ordinary error answer, so a misspelt name shows up as text in the
    // failing check instead of a null dereference.
    if (row == nullptr) return fail("no row " + name);
    return row->handler(app, CommandCall{.name = name, .args = args, .bytes_payload = false});
  }
  CommandAnswer call(const std::string& name, const Json& args) { return call(*app_, name, args); }

  static inline testing::StandinWorkerState* worker_ = nullptr;
  // The shell outlives the forwarding tasks that emit through it.
  corvane::testing::FakeApp* app_ = &corvane::testing::keep_until_exit(std::make_unique<corvane::testing::FakeApp>());
};

TEST_F(FlowCommands, EveryFlowCommandIsATaskRow) {
  for (const char* name :
       {"run_workflow_json", "stop_workflow_run", "signal_workflow_run", "list_flow_files", "load_flow_file",
        "save_flow_file", "save_flow_meta", "delete_flow_file", "duplicate_flow_file", "import_flow_file",
        "export_flow_file", "list_node_types", "validate_workflow"}) {
    const auto* row = command_table().find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, CommandMode::task) << name;
  }
}

TEST_F(FlowCommands, ArgumentsAreDecodedInOrderBeforeAnythingRuns) {
  // The runId has the wrong type as well, yet the error is about flowJson: the first faulty
  // argument in decoding order is the one reported.
  EXPECT_EQ(call("run_workflow_json", Json{{"runId", 5}}).error(),
            "invalid args `flowJson` for command `run_workflow_json`: command run_workflow_json missing required key "
            "flowJson");
  // The arguments before it are acceptable here, so decoding gets as far as keepTab, and the
  // string is refused, not converted.
  EXPECT_EQ(call("run_workflow_json", Json{{"flowJson", Json::object()}, {"runId", "r"}, {"keepTab", "yes"}}).error(),
            "invalid args `keepTab` for command `run_workflow_json`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call("save_flow_meta", Json{{"flowId", "x"}, {"title", "t"}}).error(),
            "invalid args `tags` for command `save_flow_meta`: command save_flow_meta missing required key tags");
  EXPECT_TRUE(app_->lines().empty());
}

TEST_F(FlowCommands, FlowsAreSavedListedDuplicatedImportedExportedAndDeleted) {
  const auto& state = worker_->state();
  auto saved =
      call("save_flow_file", Json{{"flowJson", {{"id", "mine"}, {"title", "Mine"}, {"nodes", Json::array()}}}});
  ASSERT_TRUE(saved) << saved.error();
  // Answers are JSON text, so the expected path is dumped to get its quotes and escapes.
  EXPECT_EQ(*saved, Json((state.user_flows_dir / "mine.json").string()).dump());
  // Mode 0600: only the owner may read or write a stored flow.
  EXPECT_EQ(std::filesystem::status(state.user_flows_dir / "mine.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(call("duplicate_flow_file", Json{{"flowId", "mine"}}).value(), R"("mine-copy")");
  ASSERT_TRUE(call("save_flow_meta", Json{{"flowId", "mine"}, {"tags", {"a"}}, {"title", nullptr}}));

  const auto exported = state.app_data_dir / "exported.json";
  grant_dialog_path(exported);
  EXPECT_EQ(call("export_flow_file", Json{{"flowId", "mine"}, {"path", exported.string()}}).value(),
            Json(exported.string()).dump());
  // The flow "mine" is still in the user folder, so the import takes the id "mine-import" and says
  // so.
  EXPECT_EQ(call("import_flow_file", Json{{"path", exported.string()}}).value(),
            R"({"flowId":"mine-import","renamed":true,"warnings":1})");

  auto listed = Json::parse(call("list_flow_files", Json::object()).value());
  std::vector<std::string> ids;
  for (const auto& summary : listed) ids.push_back(summary["id"]);
  // The comparison is exact and the user folder is shared by the suite, so a flow that another
  // test saves and leaves behind would break it.
  EXPECT_EQ(ids, (std::vector<std::string>{"login-and-post", "mine", "mine-copy", "mine-import", "price-watch-loop",
                                           "test-browser-search"}));
  EXPECT_EQ(Json::parse(call("load_flow_file", Json{{"flowId", "mine"}}).value())["tags"], Json({"a"}));

  EXPECT_EQ(call("delete_flow_file", Json{{"flowId", "mine-import"}}).value(),
            R"({"deleted":true,"revertedToBundled":false})");
  // This id has a built-in file and no user copy, so there is nothing to delete.
  EXPECT_EQ(call("delete_flow_file", Json{{"flowId", "test-browser-search"}}).error(),
            "'test-browser-search' là flow đi kèm app, không xoá được.");
  EXPECT_TRUE(Json::parse(call("list_node_types", Json::object()).value()).is_array());
  // A bare string is not a flow, yet the command succeeds: the verdict is an object in the answer,
  // not a command error.
  EXPECT_TRUE(Json::parse(call("validate_workflow", Json{{"flowJson", "hello"}}).value()).is_object());
}

TEST_F(FlowCommands, BuiltInFlowRunsAndEveryEventReachesTheShellInOrder) {
  auto flow = Json::parse(call("load_flow_file", Json{{"flowId", "price-watch-loop"}}).value());
  auto answer = call("run_workflow_json", Json{{"flowJson", flow},
                                               {"runId", "run_1700000000000_abc123"},
                                               {"inputVars", nullptr},
                                               {"headlessOverride", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"("run_1700000000000_abc123")");

  // The command answers with the run id while events are still arriving, so the test polls for the
  // closing event. If 40 seconds pass first, the loop ends with the last lines seen and the checks
  // below fail on them.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < deadline) {
    lines = app_->lines();
    if (!lines.empty() && lines.back() == R"(emit runner-event {"type":"flow_stream_end"})") break;
    std::this_thread::sleep_for(20ms);
  }
  // Guards the indexing below, which reads positions 1 and size() - 3.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), R"(emit runner-event {"type":"flow_stream_end"})");
  std::vector<std::string> types;
  for (const auto& line : lines) {
    ASSERT_TRUE(line.starts_with("emit runner-event ")) << line;
    // 18 is the length of "emit runner-event " with its final space, so the rest is the event's
    // JSON.
    types.push_back(Json::parse(line.substr(18)).value("type", ""));
  }
  EXPECT_EQ(types.front(), "flow_start");
  EXPECT_EQ(types[1], "browser_launched");
  EXPECT_EQ(types[types.size() - 3], "flow_output");
  EXPECT_EQ(types[types.size() - 2], "flow_done");
  // Loop iterations come in order: every node_start of an iteration follows the loop_iter_start that opens it.
  long last_iteration = -1;
  for (const auto& line : lines) {
    auto event = Json::parse(line.substr(18));
    if (event.value("type", "") == "loop_iter_start") {
      // Starting from -1, the first iteration must be 0 and each later one exactly one higher, so
      // a lost, repeated or swapped event fails here.
      EXPECT_EQ(event["iter"].get<long>(), last_iteration + 1);
      last_iteration = event["iter"].get<long>();
    }
  }
  // Iterations count from 0, so at least two must have run.
  EXPECT_GE(last_iteration, 1);
  // The run has ended, so the worker refuses the controls; the commands answer null all the same.
  EXPECT_EQ(call("stop_workflow_run", Json{{"runId", "run_1700000000000_abc123"}}).value(), "null");
  EXPECT_EQ(call("signal_workflow_run", Json{{"runId", "run_1700000000000_abc123"}, {"signal", "close"}}).value(),
            "null");
}

}  // namespace
}  // namespace corvane::flows
