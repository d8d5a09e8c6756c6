// The settings, consent, HTTP API setting and worker commands through the command table, on a fixture state.

#include "settings/settings_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "base/app_identity.hpp"
#include "base/atomic_file.hpp"
#include "base/granted_paths.hpp"
#include "runtime/fake_app.hpp"
#include "state/settings_file.hpp"
#include "state/state_fixture.hpp"
#include "support/loopback_server.hpp"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Replaces just the enabling step, so a failed attempt leaves no "autostart enable" line;
// everything else acts as in the base fake.
class AutostartFailingApp : public testing::FakeApp {
 public:
  Status autostart_enable() override { return fail("read-only config"); }
};

// Puts the fixture's state into the app's registry before each test body, because the command
// handlers look it up there. Tests then drive a command by its name and check three places: the
// answer, the state in memory and the settings file.
struct SettingsCommands : ::testing::Test {
  testing::StateFixture fixture;
  testing::FakeApp app;
  SettingsCommands() { app.states().manage(fixture.state); }

  // Goes through the real table, so argument checks and state lookup are covered too. Without args
  // the handler gets an empty object, which means every key is absent, not null. An unknown name
  // comes back as a failed answer instead of a null dereference.
  CommandAnswer call(AppHandle& target, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    const CommandRow* row = command_table().find(name);
    if (!row) return fail("no row " + name);
    return row->handler(target, CommandCall{name, std::move(args)});
  }
  CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return call(app, name, std::move(args));
  }
  // A file that cannot be read gives an empty string, so a substring check then fails with a
  // readable message instead of a crash.
  std::string saved_text() { return read_file(fixture->settings_path).value_or(""); }
  // Later saves fail: the settings file's folder is a plain file.
  void break_saves() {
    // A path that runs through a regular file cannot be created by any user, so the failure does
    // not depend on permissions and also holds when the tests run as root.
    std::ofstream(fixture->app_data_dir / "blocker") << "x";
    fixture->settings_path = fixture->app_data_dir / "blocker" / "settings.json";
  }
};

TEST_F(SettingsCommands, SwitchesAnswerTheirValueAndSave) {
  struct Case {
    const char* getter;
    const char* setter;
    const char* key;
  } cases[] = {
      {"get_telemetry_enabled", "set_telemetry_enabled", "telemetry_enabled"},
      {"get_ai_api_enabled", "set_ai_api_enabled", "ai_api_enabled"},
      {"get_sentry_enabled", "set_sentry_enabled", "sentry_enabled"},
      {"get_auto_start_enabled", "set_auto_start_enabled", "auto_start_enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setter);
    // True comes before false so that both values are written whatever the default is; a setter
    // that did nothing would miss at least one of them.
    for (bool value : {true, false}) {
      // A setter has no value to give back, and its answer is the JSON text null.
      EXPECT_EQ(call(c.setter, {{"enabled", value}}), "null");
      EXPECT_EQ(call(c.getter), value ? "true" : "false");
      // The single space after the colon is part of the check, so it also depends on the file
      // being written in indented JSON style.
      EXPECT_THAT(saved_text(), HasSubstr(std::string("\"") + c.key + "\": " + (value ? "true" : "false")));
    }
    // A string is not converted to a boolean; the argument check refuses it and names the key.
    EXPECT_THAT(call(c.setter, {{"enabled", "yes"}}).error(), StartsWith("invalid args `enabled` for command"));
  }
  // This switch has no setter in the list above and must still read false after the other four
  // have been changed.
  EXPECT_EQ(call("get_mcp_enabled"), "false");
  // The auto-start switch also has to reach the shell: the true round gives the enable line and
  // the false round the disable line.
  EXPECT_THAT(app.lines(), ::testing::Contains("autostart enable"));
  EXPECT_THAT(app.lines(), ::testing::Contains("autostart disable"));
}

// Pins the order inside the setters: memory changes first, then the save runs, and a failed save
// is reported without rolling memory back. The getters at the end read values whose setters all
// answered an error.
TEST_F(SettingsCommands, SettersAnswerTheSaveErrorAndKeepTheNewValueInMemory) {
  break_saves();
  for (const char* setter :
       {"set_telemetry_enabled", "set_ai_api_enabled", "set_sentry_enabled", "set_auto_start_enabled"}) {
    auto answer = call(setter, {{"enabled", true}});
    ASSERT_FALSE(answer) << setter;
    EXPECT_THAT(answer.error(), StartsWith("Failed to save settings file")) << setter;
  }
  EXPECT_THAT(call("set_public_url", {{"url", "https://x.example"}}).error(), StartsWith("Failed to save"));
  EXPECT_THAT(call("record_policy_consent", {{"version", "v1.1"}}).error(), StartsWith("Failed to save"));
  auto key = call("regenerate_api_key");
  EXPECT_THAT(key.error(), StartsWith("Failed to save"));
  EXPECT_EQ(call("get_telemetry_enabled"), "true");
  EXPECT_EQ(call("get_ai_api_enabled"), "true");
  EXPECT_EQ(call("get_public_url"), "\"https://x.example\"");
  EXPECT_EQ(fixture->policy_consent_version.read_or({}), "v1.1");
  // The caller got an error instead of the key, yet a key is now held in memory.
  EXPECT_TRUE(fixture->api_key.read_or({}).has_value());
}

TEST_F(SettingsCommands, AutoStartFailureKeepsTheValueAndDoesNotSave) {
  AutostartFailingApp failing;
  // Both apps share one state, so the getter called through the plain app below sees what the
  // failing call left behind.
  failing.states().manage(fixture.state);
  // The shell's own text is kept after the prefix, which lets the user see the cause.
  EXPECT_EQ(call(failing, "set_auto_start_enabled", {{"enabled", true}}).error(),
            "Failed to update login item: read-only config");
  EXPECT_EQ(call("get_auto_start_enabled"), "true");
  // The shell step comes before the save: when it fails, the command returns early and no settings
  // file appears.
  EXPECT_FALSE(std::filesystem::exists(fixture->settings_path));
}

TEST_F(SettingsCommands, PoisonedLocksAnswerTheirTexts) {
  // Each field has a lock of its own, and a poisoned one makes the command answer an error that
  // names the field.
  fixture->telemetry_enabled.poison_for_test();
  fixture->public_url.poison_for_test();
  fixture->device_id.poison_for_test();
  fixture->mcp_enabled.poison_for_test();
  EXPECT_EQ(call("get_telemetry_enabled").error(), "Failed to lock telemetry enabled");
  EXPECT_EQ(call("set_telemetry_enabled", {{"enabled", true}}).error(), "Failed to lock telemetry enabled");
  // Null is a valid value here, so the error can only come from the lock and not from the argument
  // check.
  EXPECT_EQ(call("set_public_url", {{"url", nullptr}}).error(), "Failed to lock public url");
  EXPECT_EQ(call("get_mcp_enabled").error(), "Failed to lock mcp enabled");
  // The device id is read before the version is checked.
  EXPECT_EQ(call("record_policy_consent", {{"version", "v9"}}).error(), "Failed to lock device id");
}

TEST_F(SettingsCommands, PolicyConsent) {
  // Compared as text, so the key order and the explicit nulls are part of the contract. Before
  // consent there is no device id either; recording consent creates it.
  EXPECT_EQ(call("get_policy_consent_status"),
            R"({"accepted":false,"version":null,"acceptedAt":null,"currentVersion":"v1.1","deviceId":null})");
  // The version must match exactly: another case, a trailing space, an older version and an empty
  // string are all refused. For the empty string the message simply ends after "got ".
  for (const char* wrong : {"V1.1", "v1.1 ", "v1.0", ""}) {
    EXPECT_EQ(call("record_policy_consent", {{"version", wrong}}).error(),
              std::string("Policy version mismatch: expected v1.1, got ") + wrong);
  }
  // A refused version must leave nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(fixture->settings_path));
  auto first = call("record_policy_consent", {{"version", "v1.1"}});
  ASSERT_TRUE(first) << first.error();
  auto status = nlohmann::json::parse(*first);
  EXPECT_TRUE(status["accepted"].get<bool>());
  EXPECT_EQ(status["version"], "v1.1");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The time is in whole seconds since the Unix epoch; the tolerance of 5 covers the delay between
  // the command and this reading of the clock.
  EXPECT_NEAR(status["acceptedAt"].get<double>(), static_cast<double>(now.count()), 5.0);
  EXPECT_EQ(status["deviceId"].get<std::string>().size(), 43u);
  auto second = nlohmann::json::parse(*call("record_policy_consent", {{"version", "v1.1"}}));
  // Consenting again reuses the device id instead of making a new one.
  EXPECT_EQ(second["deviceId"], status["deviceId"]);
  EXPECT_THAT(saved_text(), HasSubstr("\"policy_consent_version\": \"v1.1\""));
}

TEST_F(SettingsCommands, PublicUrlIsTrimmedAndLosesTrailingSlashes) {
  struct Case {
    nlohmann::json url;
    const char* stored;
  } cases[] = {
      {"  https://api.example.com///  ", "\"https://api.example.com\""},
      {"ftp://odd/path/", "\"ftp://odd/path\""},
      {"   ", "null"},
      {"/", "null"},
      {nullptr, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_public_url", {{"url", c.url}}), "null");
    EXPECT_EQ(call("get_public_url"), c.stored) << c.url;
  }
  EXPECT_EQ(call("set_public_url"), "null");  // absent is null
}

TEST_F(SettingsCommands, RegeneratedKeysReplaceTheStoredOneAndAreSaved) {
  *fixture->api_key.lock("").value() = "from-environment";
  // The answer is a JSON string, so it is parsed to drop the quotes before the length and
  // characters are checked.
  auto first = nlohmann::json::parse(*call("regenerate_api_key")).get<std::string>();
  auto second = nlohmann::json::parse(*call("regenerate_api_key")).get<std::string>();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_NE(first, second);
  // The second key has replaced both the preset value and the first key, in memory here and in the
  // file below.
  EXPECT_EQ(fixture->api_key.read_or({}), second);
  EXPECT_THAT(saved_text(), HasSubstr(second));
  // These 64 characters are the URL-safe base64 alphabet; the padding sign '=' is not among them,
  // nor are '+' and '/'.
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST_F(SettingsCommands, OutputFolderBlankSelectsTheDefaultAndParentStepsAreRefused) {
  // A folder beside app-data: one inside it is refused.
  auto chosen = fixture->app_data_dir.parent_path() / (fixture->app_data_dir.filename().string() + "-chosen out");
  // The outer spaces are trimmed while the one inside "chosen out" has to survive.
  auto answer = call("set_output_dir", {{"outputDir", "  " + chosen.string() + "  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer)["effectiveOutputDir"], chosen.string());
  // The folder did not have to exist beforehand; choosing it creates it.
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  // Null, empty and spaces only all mean "no choice": the selected folder turns null while the
  // effective one falls back to the default.
  for (nlohmann::json blank : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("   ")}) {
    auto reset = call("set_output_dir", {{"outputDir", blank}});
    ASSERT_TRUE(reset) << reset.error();
    auto settings = nlohmann::json::parse(*reset);
    EXPECT_TRUE(settings["selectedOutputDir"].is_null());
    EXPECT_EQ(settings["effectiveOutputDir"], fixture->default_output_dir.string());
  }
  // Joining paths does not resolve "..", so the command really receives it. The path is refused
  // although it would resolve to a plain folder, and that folder must not be created.
  auto traversal = fixture->app_data_dir / "a" / ".." / "b";
  EXPECT_EQ(call("set_output_dir", {{"outputDir", traversal.string()}}).error(),
            "Path must not contain '..' (directory traversal not allowed)");
  EXPECT_FALSE(std::filesystem::exists(fixture->app_data_dir / "b"));
  auto inside = fixture->app_data_dir / "logs";
  EXPECT_EQ(call("set_output_dir", {{"outputDir", inside.string()}}).error(),
            "Cannot use output dir \"" + inside.string() + "\": it lies inside the app's private folder \"" +
                fixture->app_data_dir.string() + "\"");
  // It lies beside app-data, not in it, so the test removes it itself.
  std::filesystem::remove_all(chosen);
}

TEST_F(SettingsCommands, WorkerAddressTokenFeedbackAndScreenshotRows) {
  fixture->worker_token = "tok";
  // Nothing listens on the port (no worker yet): the window gets both.
  fixture->worker_port.store(1);
  EXPECT_EQ(call("get_worker_token"), "\"tok\"");
  EXPECT_EQ(call("get_worker_base_url"), "\"http://127.0.0.1:1\"");
  // Another program holds the port: the address is still answered, the token is withheld unless the port is pinned.
  testing::SilentListener other;
  ASSERT_TRUE(other.listening());
  fixture->worker_port.store(other.port());
  const auto address = "\"http://127.0.0.1:" + std::to_string(other.port()) + "\"";
  EXPECT_EQ(call("get_worker_token").error(), "Worker is not running");
  EXPECT_EQ(call("get_worker_base_url"), address);
  // With a pinned port the token is given out even though another program answers for that port.
  fixture->worker_port_pinned = true;
  EXPECT_EQ(call("get_worker_token"), "\"tok\"");
  EXPECT_EQ(call("get_worker_base_url"), address);
  // The expected text names linux, so this check ties the test to that platform; the log tail is
  // empty because no worker has written anything.
  EXPECT_EQ(call("get_feedback_context"),
            std::string(R"({"appVersion":")") + kAppVersion + R"(","os":"linux","workerLogTail":""})");
  // The 8-byte PNG signature plus "IHDR" makes 12 bytes, which base64 turns into exactly 16
  // characters without padding. Binary mode keeps the line-end bytes as they are.
  std::ofstream(fixture->app_data_dir / "s.png", std::ios::binary) << "\x89PNG\r\n\x1A\nIHDR";
  grant_dialog_path(fixture->app_data_dir / "s.png");
  EXPECT_EQ(call("read_feedback_screenshot", {{"filePath", (fixture->app_data_dir / "s.png").string()}}),
            "\"iVBORw0KGgpJSERS\"");
  // This key is required, so leaving it out is an error, unlike the url of set_public_url, where
  // absent counts as null.
  EXPECT_EQ(call("read_feedback_screenshot").error(),
            "invalid args `filePath` for command `read_feedback_screenshot`: command read_feedback_screenshot "
            "missing required key filePath");
  EXPECT_EQ(call("list_library_items"), "[]");
  EXPECT_EQ(call("open_folder_path", {{"path", fixture->app_data_dir.string()}}), "true");
}

TEST_F(SettingsCommands, WithoutTheStateTheLookupFails) {
  testing::FakeApp bare;
  // The row itself is found; the error arises when its handler looks for the state that nobody
  // registered.
  EXPECT_THAT(call(bare, "get_worker_token").error(), StartsWith("state not managed for field `state` on command"));
}

// The callbacks capture this, so an instance must stay where it was built; copying it would leave
// the copy's link writing to the first one's list.
struct RecordingLink {
  std::vector<std::string> calls;
  CrashReportLink link{[this](bool on) { calls.push_back(on ? "active on" : "active off"); },
                       [this](const std::string&) { calls.push_back("refresh"); },
                       [this] { calls.push_back("clear user"); }};
};

TEST_F(SettingsCommands, CrashSwitchTellsTheReporterAndClearsTheUserWhenOff) {
  RecordingLink recording;
  // Called directly and not through the table, because the link is an argument of the function.
  ASSERT_TRUE(set_sentry_enabled(*fixture, false, &recording.link));
  // Comparing the whole list fixes the order and shows that switching off does not ask for a
  // refresh.
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"active off", "clear user"}));
  // The link is optional: with null the setting still changes and no one is told.
  EXPECT_TRUE(set_sentry_enabled(*fixture, false, nullptr));
}

}  // namespace
}  // namespace corvane
