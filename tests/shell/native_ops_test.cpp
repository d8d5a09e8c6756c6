// The native operations through the fake app: answers, errors, dialogs and the process operations.
#include "shell/native_ops.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/app_identity.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

// Runs one operation and answers "value" or "error: text".
std::string run(testing::FakeApp& app, std::string_view op, const nlohmann::json& args = nlohmann::json::object(),
                const std::vector<std::string>& scope = {}) {
  // The reply captures out by reference and out is read as soon as run_native_operation returns,
  // so an operation that has not replied by then shows as "no answer".
  std::string out = "no answer";
  run_native_operation(app, op, args, scope, CommandReply([&](CommandAnswer answer) {
                         out = answer ? *answer : "error: " + answer.error();
                       }));
  return out;
}

TEST(NativeOps, Answers) {
  testing::FakeApp app;
  app.window.minimized = true;
  app.dialogs_.open_answer = {"/tmp/a.json", "/tmp/b.json"};
  app.dialogs_.save_answer = "/tmp/out.json";
  app.dialogs_.message_answer = 1;
  struct Case {
    std::string op;
    nlohmann::json args;
    std::string answer;
  };
  // Answers are compared as text, not as parsed JSON, so key order and spacing count: inner_size
  // gives height before width. All rows share one app, and none passes a scope, which is why both
  // opener rows are refused.
  const std::vector<Case> cases = {
      {"plugin:app|version", {}, "\"" + std::string(kAppVersion) + "\""},
      {"plugin:app|name", {}, R"("Zodedaz")"},
      {"plugin:app|shell_version", {}, R"("2.40.0")"},
      {"plugin:window|inner_size", {}, R"({"height":600,"width":800})"},
      {"plugin:window|is_minimized", {}, "true"},
      {"plugin:window|is_focused", {}, "false"},
      {"plugin:window|title", {}, R"("Zodedaz")"},
      {"plugin:window|get_all_windows", {}, R"(["main"])"},
      {"plugin:dialog|open", {{"options", {{"multiple", true}}}}, R"(["/tmp/a.json","/tmp/b.json"])"},
      {"plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}, R"("/tmp/a.json")"},
      {"plugin:dialog|save", {}, R"("/tmp/out.json")"},
      {"plugin:dialog|message", {{"buttons", {"Yes", "No"}}}, R"("No")"},
      {"plugin:dialog|message", {}, "null"},  // index 1 past the one default button
      {"plugin:deep-link|get_current", {}, "null"},
      {"plugin:opener|open_url", {{"url", "ftp://x"}}, "error: Not allowed to open url ftp://x"},
      {"plugin:opener|open_path", {{"path", "/etc"}}, "error: Not allowed to open path /etc"},
      {"plugin:window|set_focus", {}, "error: plugin:window|set_focus is not supported on this platform"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(app, c.op, c.args), c.answer) << c.op << " " << c.args.dump();
}

TEST(NativeOps, EveryRowHasOneName) {
  // The insert answers false in second for a name already held, so a repeated operation name fails
  // with that name in the message.
  std::set<std::string_view> names;
  for (const auto& row : native_operation_rows()) {
    EXPECT_TRUE(row.name.starts_with("plugin:")) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

TEST(NativeOps, ReachTheApp) {
  testing::FakeApp app;
  // Answers leaves deep_links unset and expects null; with one link the same operation gives an
  // array.
  app.deep_links = {"zodedaz://open"};
  EXPECT_EQ(run(app, "plugin:deep-link|get_current"), R"(["zodedaz://open"])");
  // The last argument is the scope. The pattern covers this https address, so the operation goes
  // through to the opener instead of giving the "Not allowed" text.
  EXPECT_EQ(run(app, "plugin:opener|open_url", {{"url", "https://a.test/"}}, {"https://*"}), "null");
  EXPECT_EQ(run(app, "plugin:event|emit", {{"event", "e"}, {"payload", {{"x", 1}}}}), "null");
  EXPECT_EQ(run(app, "plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}), "null");
  EXPECT_EQ(run(app, "plugin:process|exit", {{"code", 99999999999LL}}), "null");  // out of range: 0
  EXPECT_EQ(run(app, "plugin:process|restart"), "null");
  // The app's own record keeps call order: emit, exit, restart. The opened address and the
  // notification are recorded by opener_ and notifier_ and so are missing here.
  EXPECT_EQ(app.lines(), (std::vector<std::string>{R"(emit e {"x":1})", "exit 0", "restart"}));
  EXPECT_EQ(app.opener_.opened, std::vector<std::string>{"open_url https://a.test/"});
  ASSERT_EQ(app.notifier_.shown.size(), 1u);
  // Switched off last, because a window operation then answers with an error instead of a value.
  app.window_present = false;
  EXPECT_EQ(run(app, "plugin:window|is_visible"), "error: window not found");
}

}  // namespace
}  // namespace corvane
