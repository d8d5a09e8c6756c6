// A task command that is still running does not hold up a later call.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/dispatcher.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

// All three commands are dispatched while the slow handler is blocked, so the test passes only if
// the two later answers arrive before it is released.
TEST(TaskCommands, ASlowTaskDoesNotBlockALaterOne) {
  std::promise<void> release;
  // A shared future can be copied, so the handler's closure holds its own handle on the gate; a
  // plain future is move-only.
  std::shared_future<void> released = release.get_future().share();
  CommandTable table({
      {"slow", CommandMode::task,
       [released](AppHandle&, const CommandCall&) -> CommandAnswer {
         released.wait();
         return std::string("\"slow\"");
       }},
      {"quick", CommandMode::task, [](AppHandle&, const CommandCall&) -> CommandAnswer { return std::string("1"); }},
      {"main", CommandMode::main, [](AppHandle&, const CommandCall&) -> CommandAnswer { return std::string("2"); }},
  });
  testing::FakeApp app;
  std::promise<CommandAnswer> slow, quick, main;
  // The reply keeps a reference to the promise, so the promises must outlive the calls, and a
  // second reply would throw because a promise takes one value.
  auto sink = [](std::promise<CommandAnswer>& p) { return CommandReply([&p](CommandAnswer a) { p.set_value(a); }); };
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"slow"}, sink(slow)));
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"quick"}, sink(quick)));
  ASSERT_TRUE(dispatch_command(table, app, CommandCall{"main"}, sink(main)));

  auto quick_answer = quick.get_future();
  ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(quick_answer.get(), "1");
  EXPECT_EQ(main.get_future().get(), "2");
  auto slow_answer = slow.get_future();
  // A wait of zero only polls. The timeout proves the slow command was still running when the
  // others answered, so this check must stay ahead of the release.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow_answer.get(), "\"slow\"");
}

}  // namespace
}  // namespace corvane
