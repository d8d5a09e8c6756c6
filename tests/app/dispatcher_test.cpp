/*
 * Tests how a command call travels from its name and JSON arguments to a single answer. The first
 * part drives the argument decoders and compares values and exact error texts. The second part
 * sends calls through dispatch_command with a small table whose bodies record what they saw,
 * covering both modes: main commands, and tasks on a thread of their own. Promises and futures tie
 * the test thread to the task thread, so the order of events is fixed without sleeping. The last
 * test looks at the real command table.
 */
#include "runtime/dispatcher.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "app/command_table.hpp"
#include "runtime/command_args.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

using testing::FakeApp;

// Takes the arguments as JSON text so that cases stay readable. Invalid JSON throws here, before
// anything under test runs.
CommandCall call_of(std::string name, std::string_view args_json) {
  return CommandCall{std::move(name), nlohmann::json::parse(args_json)};
}

// One decoded argument, written back as text so a table can compare it.
using Decoder = std::function<Result<std::string>(const CommandCall&)>;

Decoder text(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> { return arg_text(c, key); };
}
// An absent value becomes a marker text, which keeps it apart from an empty string that was really
// given.
Decoder opt_text(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_opt_text(c, key);
    if (!v) return fail(v.error());
    return *v ? **v : std::string("<absent>");
  };
}
Decoder boolean(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_bool(c, key);
    if (!v) return fail(v.error());
    return *v ? "true" : "false";
  };
}
// Three outcomes are possible, so the value is unwrapped twice: first the result, then the
// optional inside it.
Decoder opt_boolean(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_opt_bool(c, key);
    if (!v) return fail(v.error());
    return *v ? (**v ? "true" : "false") : "<absent>";
  };
}
Decoder unsigned_int(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_unsigned(c, key);
    if (!v) return fail(v.error());
    return std::to_string(*v);
  };
}
// Here null is a value like any other and comes back as "null", while opt_json below turns the
// same null into "<absent>".
Decoder any_json(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_json(c, key);
    if (!v) return fail(v.error());
    return v->dump();
  };
}
Decoder opt_json(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_opt_json(c, key);
    if (!v) return fail(v.error());
    return *v ? (*v)->dump() : "<absent>";
  };
}
// Puts a semicolon after each item, so ["a","b"] becomes "a;b;" and an empty list gives an empty
// text.
Decoder text_list(std::string key) {
  return [key](const CommandCall& c) -> Result<std::string> {
    auto v = arg_text_list(c, key);
    if (!v) return fail(v.error());
    std::string joined;
    for (const auto& item : *v) joined += item + ";";
    return joined;
  };
}

// One row of the table below: a label for failure messages, the decoder to run, the arguments as
// JSON text and the expected outcome.
struct ArgCase {
  const char* what;
  Decoder decode;
  const char* args;
  const char* expected;  // the value, or the whole error text prefixed with "!"
};

TEST(CommandArgs, EachKindDecodesOrAnswersTheArgumentError) {
  // Optional kinds treat null like a missing key but still refuse a wrong type. Numbers are judged
  // by how they were written: 5.0 is refused as a floating point although its value is whole, and
  // 1e20 is quoted in the error just as it was typed. Keys that nobody asks for are ignored.
  const ArgCase cases[] = {
      {"text", text("id"), R"({"id":"p1"})", "p1"},
      {"text absent", text("id"), R"({})", "!invalid args `id` for command `cmd`: command cmd missing required key id"},
      {"text null", text("id"), R"({"id":null})",
       "!invalid args `id` for command `cmd`: invalid type: null, expected a string"},
      {"text number", text("id"), R"({"id":5})",
       "!invalid args `id` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"text bool", text("id"), R"({"id":true})",
       "!invalid args `id` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"optional text absent", opt_text("proxy"), R"({})", "<absent>"},
      {"optional text null", opt_text("proxy"), R"({"proxy":null})", "<absent>"},
      {"optional text given", opt_text("proxy"), R"({"proxy":""})", ""},
      {"optional text wrong", opt_text("proxy"), R"({"proxy":[]})",
       "!invalid args `proxy` for command `cmd`: invalid type: sequence, expected a string"},
      {"bool", boolean("enabled"), R"({"enabled":false})", "false"},
      {"bool as string", boolean("enabled"), R"({"enabled":"true"})",
       "!invalid args `enabled` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"optional bool null", opt_boolean("keepTab"), R"({"keepTab":null})", "<absent>"},
      {"optional bool 0", opt_boolean("keepTab"), R"({"keepTab":0})",
       "!invalid args `keepTab` for command `cmd`: invalid type: integer `0`, expected a boolean"},
      {"unsigned", unsigned_int("newIndex"), R"({"newIndex":7})", "7"},
      {"unsigned zero", unsigned_int("newIndex"), R"({"newIndex":0})", "0"},
      {"unsigned negative", unsigned_int("newIndex"), R"({"newIndex":-1})",
       "!invalid args `newIndex` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {"unsigned fraction", unsigned_int("newIndex"), R"({"newIndex":1.5})",
       "!invalid args `newIndex` for command `cmd`: invalid type: floating point `1.5`, expected u64"},
      {"unsigned float token", unsigned_int("newIndex"), R"({"newIndex":5.0})",
       "!invalid args `newIndex` for command `cmd`: invalid type: floating point `5.0`, expected u64"},
      {"unsigned exponent token", unsigned_int("newIndex"), R"({"newIndex":1e20})",
       "!invalid args `newIndex` for command `cmd`: invalid type: floating point `1e20`, expected u64"},
      {"json keeps null", any_json("flowJson"), R"({"flowJson":null})", "null"},
      {"json absent", any_json("flowJson"), R"({})",
       "!invalid args `flowJson` for command `cmd`: command cmd missing required key flowJson"},
      {"optional json null", opt_json("inputVars"), R"({"inputVars":null})", "<absent>"},
      {"optional json object", opt_json("inputVars"), R"({"inputVars":{"a":1}})", R"({"a":1})"},
      {"text list", text_list("tags"), R"({"tags":["a","b"]})", "a;b;"},
      {"text list with a number", text_list("tags"), R"({"tags":["a",2]})",
       "!invalid args `tags` for command `cmd`: invalid type: integer `2`, expected a string"},
      {"text list as text", text_list("tags"), R"({"tags":"a"})",
       "!invalid args `tags` for command `cmd`: invalid type: string \"a\", expected a sequence"},
      {"extra keys ignored", text("id"), R"({"id":"x","other":1,"more":[1]})", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = c.decode(call_of("cmd", c.args));
    std::string expected = c.expected;
    // The "!" is a marker of this table and not part of the error, so it is cut off before
    // comparing. An expected value can therefore not begin with "!".
    if (expected.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), expected.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, expected);
    }
  }
}

// Two error paths that the table above does not reach: a call that carries bytes instead of JSON,
// and a reader supplied by the caller.
TEST(CommandArgs, BytesPayloadAndRecordReaderCauses) {
  // The third field marks the payload as bytes, so looking up a key must fail with its own text
  // and not as a missing key.
  CommandCall bytes{"import_flow_file", nlohmann::json(), true};
  auto path = arg_text(bytes, "path");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(),
            "invalid args `path` for command `import_flow_file`: command import_flow_file expected a value for key "
            "path but the IPC call used a bytes payload");

  // The reader gives just the cause; arg_record puts the argument and command names in front of
  // it.
  auto reader = [](const nlohmann::json& v) -> Result<int> {
    if (!v.contains("name")) return fail("missing field `name`");
    return 1;
  };
  auto refused = arg_record<int>(call_of("save_workflow", R"({"request":{}})"), "request", reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `request` for command `save_workflow`: missing field `name`");
}

// A table of two commands whose bodies record what they saw.
struct Recorder {
  // Atomic because the body of slow_task can raise it on another thread.
  std::atomic<int> bodies{0};
  // A plain field is enough: the task writes it before setting task_started, and the test reads it
  // after waiting for that promise.
  std::thread::id task_thread;
  // A promise can be set once, so each Recorder serves a single slow_task call.
  std::promise<void> task_started;
  std::promise<void> task_may_finish;
};

// The bodies keep a reference to the recorder, so it must outlive the table and any task still
// running. The tests declare it before the table for that reason.
CommandTable test_table(Recorder& r) {
  return CommandTable({
      {"set_pair", CommandMode::main,
       [&r](AppHandle&, const CommandCall& call) -> CommandAnswer {
         // Arguments are decoded in order and the body stops at the first failure, so
         // {"second":"no"} is reported as a missing "first", not as a wrong "second".
         auto first = arg_text(call, "first");
         if (!first) return fail(first.error());
         auto second = arg_bool(call, "second");
         if (!second) return fail(second.error());
         // Counted after decoding, so a call refused for its arguments leaves the count at zero.
         ++r.bodies;
         // nlohmann's default object sorts its keys, so the text compared in the test has a fixed
         // order.
         return json_text(nlohmann::json{{"first", *first}, {"second", *second}});
       }},
      {"slow_task", CommandMode::task,
       [&r](AppHandle&, const CommandCall& call) -> CommandAnswer {
         // Records the thread, signals that it has started, then blocks until the test lets it go
         // on. The argument is decoded after that, so even an argument error cannot arrive before
         // the release.
         r.task_thread = std::this_thread::get_id();
         r.task_started.set_value();
         r.task_may_finish.get_future().wait();
         auto id = arg_text(call, "id");
         if (!id) return fail(id.error());
         ++r.bodies;
         return json_text(nlohmann::json(*id));
       }},
      {"needs_state", CommandMode::main,
       [](AppHandle& app, const CommandCall& call) -> CommandAnswer {
         // The state is looked up by type when the body runs, so it can be registered after the
         // table has been built.
         auto state = require_state<std::string>(app, "state", call);
         if (!state) return fail(state.error());
         return json_text(nlohmann::json(**state));
       }},
  });
}

// Turns the reply callback into a future that the test can wait on. The callback points back at
// this object, so it must stay alive until the answer has come.
struct Captured {
  std::promise<CommandAnswer> promise;
  CommandReply reply() {
    return CommandReply([this](CommandAnswer a) { promise.set_value(std::move(a)); });
  }
};

// An unknown name makes dispatch_command return false and leaves the reply untouched, so the
// caller can still answer it. Wrong case, a trailing blank, a bare prefix and an empty name are
// all unknown.
TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesAreNotAnswered) {
  Recorder r;
  auto table = test_table(r);
  FakeApp app;
  for (const char* name : {"Set_pair", "set_pair ", "set", "SLOW_TASK", ""}) {
    SCOPED_TRACE(name);
    bool answered = false;
    CommandReply reply([&](CommandAnswer) { answered = true; });
    EXPECT_FALSE(dispatch_command(table, app, call_of(name, "{}"), reply));
    EXPECT_FALSE(answered);
  }
}

// Both arguments are bad here, one missing and one of the wrong type, yet the answer names just
// the first. The second call shows that an unknown key does no harm.
TEST(Dispatcher, MainCommandReportsOnlyTheFirstFailingArgumentAndSkipsTheBody) {
  Recorder r;
  auto table = test_table(r);
  FakeApp app;
  Captured out;
  ASSERT_TRUE(dispatch_command(table, app, call_of("set_pair", R"({"second":"no"})"), out.reply()));
  auto answer = out.promise.get_future().get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `first` for command `set_pair`: command set_pair missing required key first");
  EXPECT_EQ(r.bodies, 0);

  Captured ok;
  ASSERT_TRUE(dispatch_command(table, app, call_of("set_pair", R"({"first":"a","second":true,"x":1})"), ok.reply()));
  auto value = ok.promise.get_future().get();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, R"({"first":"a","second":true})");
}

TEST(Dispatcher, TaskCommandAnswersLaterFromItsOwnThreadWithArgumentErrorsDecodedThere) {
  Recorder r;
  auto table = test_table(r);
  FakeApp app;
  Captured out;
  // The body blocks until the test releases it further down, so if it ran on this thread the call
  // would never return.
  ASSERT_TRUE(dispatch_command(table, app, call_of("slow_task", "{}"), out.reply()));
  // The dispatcher has returned while the body still waits.
  r.task_started.get_future().wait();
  EXPECT_NE(r.task_thread, std::this_thread::get_id());
  auto answer = out.promise.get_future();
  // A wait of zero only looks. The body is still held, so the answer cannot be ready, and this
  // check does not depend on timing.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  r.task_may_finish.set_value();
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid args `id` for command `slow_task`: command slow_task missing required key id");
}

// Each command's body reads the name of the thread it runs on and passes it back through a
// promise, which the test then compares with "cmd-" and the command name.
TEST(Dispatcher, EachTaskThreadIsNamedAfterItsCommand) {
  std::map<std::string, std::promise<std::string>> seen;
  std::vector<CommandRow> rows;
  // The names cover three lengths with the prefix: 11 characters fit, 16 are one too many, and 20
  // are cut so that "cmd-import_flow" is left.
  for (const char* name : {"probe_a", "probe_second", "import_flow_file"}) {
    // Creates the promises before any task starts. The bodies then use at(), which never inserts,
    // so the map's structure does not change while threads are reading it.
    seen[name];
    rows.push_back({name, CommandMode::task, [&seen](AppHandle&, const CommandCall& call) -> CommandAnswer {
                      // Linux allows 15 characters and a closing zero, so 16 bytes are enough.
                      char thread_name[16] = {};
                      pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
                      seen.at(call.name).set_value(thread_name);
                      return json_text(nlohmann::json(nullptr));
                    }});
  }
  CommandTable table(std::move(rows));
  FakeApp app;
  for (auto& [name, promise] : seen) {
    CommandReply reply([](CommandAnswer) {});
    ASSERT_TRUE(dispatch_command(table, app, call_of(name, "{}"), reply));
    // At most 15 characters of a thread's name are kept.
    EXPECT_EQ(promise.get_future().get(), ("cmd-" + name).substr(0, 15)) << name;
  }
}

// A command whose state has not been registered gets an error naming the field and the command,
// not a crash. The same call succeeds once the state is there.
TEST(Dispatcher, MissingStateIsReportedWithTheFieldAndCommand) {
  Recorder r;
  auto table = test_table(r);
  FakeApp app;
  Captured missing;
  dispatch_command(table, app, call_of("needs_state", "{}"), missing.reply());
  auto answer = missing.promise.get_future().get();
  ASSERT_FALSE(answer);
  // Just the start is compared, so the text may continue after the command name.
  EXPECT_TRUE(answer.error().starts_with("state not managed for field `state` on command `needs_state`"))
      << answer.error();

  // The same app is used again, so the registration is the one difference between the two calls.
  app.states().manage(std::make_shared<std::string>("ready"));
  Captured present;
  dispatch_command(table, app, call_of("needs_state", "{}"), present.reply());
  EXPECT_EQ(present.promise.get_future().get().value(), "\"ready\"");
}

// Copies of a reply share one chance to answer: after the first answer, a second one through the
// copy is ignored and does not reach the callback.
TEST(Dispatcher, ReplyIsAnsweredOnce) {
  int answers = 0;
  CommandReply reply([&](CommandAnswer) { ++answers; });
  CommandReply copy = reply;
  reply.answer(std::string("1"));
  copy.answer(std::string("2"));
  EXPECT_EQ(answers, 1);
}

// Uses the real command table with the fake app, to show that a shell command can be found, runs
// in main mode and answers.
TEST(CommandTable, ShellRowsAreWired) {
  FakeApp app;
  const CommandRow* row = command_table().find("get_platform");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, CommandMode::main);
  Captured out;
  // A command without arguments ignores whatever object it is given.
  ASSERT_TRUE(dispatch_command(command_table(), app, call_of("get_platform", R"({"x":1})"), out.reply()));
  EXPECT_EQ(out.promise.get_future().get().value(), "\"linux\"");
  // Every name appears once.
  std::set<std::string_view> names;
  // Holds views of the names, not copies, which works because the table they point into outlives
  // the loop.
  for (const auto& r : command_table().rows()) EXPECT_TRUE(names.insert(r.name).second) << r.name;
}

}  // namespace
}  // namespace corvane
