// The window's queue commands through their table rows: arguments, answers and the events after success only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "queue_fixture.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// Two states are in play: fixture_ supplies the folder, workflows and profiles, and the commands
// act on state_, which the app manages. Members are destroyed in reverse order, so app_ and state_
// let go before fixture_ removes the folder.
class QueueCommands : public ::testing::Test {
 protected:
  QueueCommands() {
    // Saves made by the commands land in the fixture's temporary folder because state_ borrows its
    // settings path.
    state_->settings_path = fixture_.state().settings_path;
    **state_->workflows.lock("x") = **fixture_.state().workflows.lock("x");
    **state_->profiles.lock("x") = **fixture_.state().profiles.lock("x");
    app_.states().manage(state_);
  }

  // Looks the row up by name, as a missing row must turn into a failed answer that names it, not a
  // null dereference.
  CommandAnswer call(const std::string& name, const Json& args) {
    const auto* row = command_table().find(name);
    if (row == nullptr) return fail("no row " + name);
    return row->handler(app_, CommandCall{.name = name, .args = args, .bytes_payload = false});
  }
  // The names of the events sent since the last call.
  std::vector<std::string> events() {
    // The name sits between "emit " (5 characters) and the next space: for "emit
    // queue-state-changed ..." that space is at index 24, so 24 - 5 = 19 characters are taken.
    std::vector<std::string> names;
    for (const auto& line : app_.lines()) {
      if (line.rfind("emit ", 0) == 0) names.push_back(line.substr(5, line.find(' ', 5) - 5));
    }
    // app_.lines() keeps the whole history, so the names already returned are skipped. seen_
    // counts emitted names, not lines.
    std::vector<std::string> fresh(names.begin() + static_cast<std::ptrdiff_t>(seen_), names.end());
    seen_ = names.size();
    return fresh;
  }
  Json add(const std::string& input) {
    auto answer = call("add_queue_task", {{"request", {{"workflowId", "browser_automation"}, {"inputText", input}}}});
    EXPECT_TRUE(answer) << answer.error();
    return Json::parse(*answer);
  }

  testing::QueueFixture fixture_{"queue-commands"};
  std::shared_ptr<WorkerState> state_ = std::make_shared<WorkerState>();
  testing::FakeApp app_;
  std::size_t seen_ = 0;
};

TEST_F(QueueCommands, AnswersAndEvents) {
  auto task = add("hello");
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(events(), std::vector<std::string>{"queue-state-changed"});

  // The snapshot leaves the log lines out, while the detail answer carries the one written by the
  // add.
  auto snapshot = Json::parse(*call("get_queue_snapshot", Json::object()));
  EXPECT_TRUE(snapshot["items"][0]["logs"].empty());
  auto detail = Json::parse(*call("get_queue_task_detail", {{"id", task["id"]}}));
  EXPECT_EQ(detail["logs"].size(), 1u);
  EXPECT_TRUE(events().empty());

  // Deleting an unknown id is a success that answers "false", and it still sends the state event.
  EXPECT_EQ(*call("delete_queue_task", {{"id", "qt-none"}}), "false");
  EXPECT_EQ(events(), std::vector<std::string>{"queue-state-changed"});

  // An index past the end is accepted for this one-item list; a negative or fractional index is
  // refused.
  auto moved = Json::parse(*call("move_queue_task", {{"id", task["id"]}, {"newIndex", 5}}));
  EXPECT_EQ(moved[0]["logs"].size(), 1u);
  EXPECT_FALSE(call("move_queue_task", {{"id", task["id"]}, {"newIndex", -1}}));
  EXPECT_FALSE(call("move_queue_task", {{"id", task["id"]}, {"newIndex", 1.5}}));
  // Drops the events so far, so that the next check sees those of the stop alone.
  events();

  auto stopped = Json::parse(*call("stop_queue_task", {{"id", task["id"]}}));
  EXPECT_EQ(stopped["status"], "stopped");
  // The notification goes out last, which is why the text is looked up in lines.back() below.
  EXPECT_EQ(events(), (std::vector<std::string>{"queue-state-changed", "queue-desktop-notify"}));
  auto lines = app_.lines();
  EXPECT_NE(lines.back().find(R"("title":"Queue task stop requested","body":"Browser Automation is stopped")"),
            std::string::npos)
      << lines.back();

  auto retried = Json::parse(*call("retry_failed_only_queue_task", {{"id", task["id"]}}));
  EXPECT_EQ(retried["inputText"], "hello");
  events();
  EXPECT_NE(app_.lines().back().find("Failed items from Browser Automation were queued again."), std::string::npos);

  // A failed operation answers its text and sends nothing.
  EXPECT_EQ(call("retry_queue_task", {{"id", retried["id"]}}).error(), "Only stopped or failed tasks can be retried.");
  // Unlike the delete above, a stop or an update of an unknown id is an error.
  EXPECT_EQ(call("stop_queue_task", {{"id", "qt-none"}}).error(), "Queue task not found: qt-none");
  EXPECT_EQ(
      call("update_queue_task", {{"id", "qt-none"}, {"request", {{"workflowId", "x"}, {"inputText", "y"}}}}).error(),
      "Queue task not found: qt-none");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace corvane
