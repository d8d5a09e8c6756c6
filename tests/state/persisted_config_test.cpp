// The settings file's text form: what every kind of file reads as, and what the writer produces.

#include "state/persisted_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Feeds JSON texts to read_persisted_config and checks the records or error texts it returns, then
// checks what serialize_persisted_config writes. Defaults depend on the source: a PersistedConfig
// built in code has auto_start_enabled and telemetry_enabled off, as in the text below, while a
// file without those keys reads them as on. Reader and writer meet in the round trip, where a
// filled record is written, read and written again. The text below is compared byte for byte, so
// key order, two-space indentation and the absence of a final newline all count.
constexpr const char* kEmptyRecordText = R"({
  "profile_dir": null,
  "output_dir": null,
  "profiles": [],
  "proxies": [],
  "active_profile_id": null,
  "profiles_base_dir": null,
  "headless_mode": false,
  "public_url": null,
  "workflows": [],
  "queue_tasks": [],
  "api_enabled": false,
  "api_key": null,
  "api_profile_id": null,
  "mcp_enabled": false,
  "ai_api_enabled": false,
  "auto_start_enabled": false,
  "device_id": null,
  "policy_consent_version": null,
  "policy_consent_accepted_at": null,
  "sentry_enabled": false,
  "cached_sentry_dsn": null,
  "telemetry_enabled": false,
  "last_telemetry_sent_day": null
})";

TEST(PersistedConfig, RefusedFilesGiveTheReadersMessage) {
  // Messages are compared whole, position included. In the repeated-key case the second key's
  // closing quote is character 34. For headless_mode a `null` fills characters 19 to 22 and is
  // reported at 22, while `1` is reported at 19. A missing field is reported at the closing brace
  // of its object, character 24 in the proxy case. The last text is an array with 23 values, one
  // for each key of the record, and the extra 1 at character 116 is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected struct PersistedConfig at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"profile_dir": "a", "profile_dir": "a"})", "duplicate field `profile_dir` at line 1 column 34"},
      {R"({"headless_mode": null})", "invalid type: null, expected a boolean at line 1 column 22"},
      {R"({"headless_mode": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {R"({"profiles": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"policy_consent_accepted_at": 1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
      {R"({"profiles": [{"id": "p", "name": "n", "profileDir": "d", "createdAt": 1, "fingerprint": {"os": "x"}}]})",
       "missing field `timezone` at line 1 column 100"},
      {R"({"proxies": [{"id": "x"}]})", "missing field `name` at line 1 column 24"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[null,null,[],[],null,null,false,null,[],[],false,null,null,false,false,false,null,null,null,false,null,false,"
       "null,1]",
       "trailing characters at line 1 column 116"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_persisted_config(text);
    // error() may only be read on a failed result, so the test stops here if a text is accepted.
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(PersistedConfig, MissingKeysTakeTheirDefaults) {
  auto empty_object = read_persisted_config("{}");
  ASSERT_TRUE(empty_object) << empty_object.error();
  EXPECT_TRUE(empty_object->auto_start_enabled);
  EXPECT_TRUE(empty_object->telemetry_enabled);
  EXPECT_FALSE(empty_object->headless_mode || empty_object->api_enabled || empty_object->mcp_enabled ||
               empty_object->ai_api_enabled || empty_object->sentry_enabled);
  // The two settings that read as on by default do not stop a record from being blank.
  EXPECT_TRUE(is_blank(*empty_object));

  // An array is read by position, in the key order of kEmptyRecordText: item 2 is output_dir and
  // item 7 is headless_mode. telemetry_enabled would be item 22, so it takes its default.
  auto short_array = read_persisted_config(R"([null, "/out", [], [], null, null, true])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->output_dir, "/out");
  EXPECT_TRUE(short_array->headless_mode);
  EXPECT_TRUE(short_array->telemetry_enabled) << "values left off the array read as missing keys";

  // If Profile_dir were matched to profile_dir, this text would be refused for a repeated key
  // instead of being read.
  auto odd = read_persisted_config(
      R"({"Profile_dir": "x", "later_version": {"nested": [1, 2]}, "profile_dir": null, "api_key": "",
          "policy_consent_accepted_at": -42})");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_FALSE(odd->profile_dir) << "keys are matched with their letter case; null reads as absent";
  EXPECT_EQ(odd->api_key, "") << "an empty text stays a text";
  EXPECT_EQ(odd->policy_consent_accepted_at, -42);
  auto rewritten = serialize_persisted_config(*odd);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->find("later_version"), std::string::npos) << "unknown keys are dropped";
  EXPECT_NE(rewritten->find("\"policy_consent_accepted_at\": -42"), std::string::npos);
}

TEST(PersistedConfig, EmptyRecordIsWrittenWithEveryKey) {
  auto text = serialize_persisted_config(PersistedConfig{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kEmptyRecordText);
}

TEST(PersistedConfig, FullRecordSurvivesARoundTrip) {
  PersistedConfig config;
  config.profile_dir = "/p\\dir \"quoted\"";
  config.profiles_base_dir = "/bases";
  config.headless_mode = true;
  config.api_key = "k\xC3\xA9y";
  config.policy_consent_accepted_at = -1;
  config.auto_start_enabled = true;
  ProfileEntry profile;
  profile.id = "p1";
  profile.name = "One";
  profile.profile_dir = "/profiles/one";
  profile.created_at = 5;
  profile.fingerprint = ProfileFingerprint{"windows", "Asia/Saigon", 1920, 1080, 10.5, -3.25, "vi-VN"};
  // The same entry twice, so the list needs a separator between items, and a reader that merged or
  // refused equal ids would fail the comparison below.
  config.profiles = {profile, profile};
  ProxyEntry proxy;
  proxy.id = "x1";
  proxy.name = "proxy";
  proxy.server = "1.2.3.4:80";
  proxy.protocol = "http";
  proxy.password = "secret";
  config.proxies = {proxy};
  WorkflowDefinition workflow;
  workflow.id = "w1";
  workflow.name = "W";
  workflow.workflow_id = "whisk_generate_image";
  workflow.steps = {WorkflowStep{"s1", "prompt", "Prompt", true, std::nullopt, "out"}};
  config.workflows = {workflow};
  QueueTaskRecord task;
  task.id = "qt-1-7";
  task.workflow_id = "w1";
  task.status = "queued";
  // The result is free-form JSON. nlohmann::json keeps object keys sorted, so "a" is written
  // before "b", and the null under "a" has to survive as a value.
  task.result = nlohmann::json{{"b", 1}, {"a", nullptr}};
  task.logs = {QueueTaskLogEntry{1, "info", "added", "d"}};
  config.queue_tasks = {task};

  auto text = serialize_persisted_config(config);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->ends_with("\n"));
  EXPECT_NE(text->find("\n  \"profiles\": [\n    {\n"), std::string::npos);
  EXPECT_NE(text->find("\n  ],\n  \"proxies\""), std::string::npos) << "a list closes at its key's indentation";
  auto read = read_persisted_config(*text);
  ASSERT_TRUE(read) << read.error();
  auto again = serialize_persisted_config(*read);
  ASSERT_TRUE(again);
  // Comparing texts covers the whole record without naming its fields: a value lost or changed by
  // the reader would show up in the second text.
  EXPECT_EQ(*again, *text);
  EXPECT_FALSE(is_blank(*read));
}

TEST(PersistedConfig, BlankLooksOnlyAtItsNineFields) {
  // All three settings here lie outside the nine. Loading depends on this: a settings file that
  // holds only an api_key still counts as blank and can be replaced by a legacy file.
  PersistedConfig only_api;
  only_api.api_key = "k";
  only_api.api_enabled = true;
  only_api.device_id = "d";
  EXPECT_TRUE(is_blank(only_api));
  PersistedConfig with_folder;
  with_folder.profiles_base_dir = "/x";
  EXPECT_FALSE(is_blank(with_folder));
  PersistedConfig headless;
  headless.headless_mode = true;
  EXPECT_FALSE(is_blank(headless));
}

}  // namespace
}  // namespace corvane
