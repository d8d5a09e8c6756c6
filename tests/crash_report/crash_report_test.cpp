// The before-send filter, the DSN reader, the envelope framing, the 429 back-off and the config reply.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/app_identity.hpp"
#include "crash_report/before_send.hpp"
#include "crash_report/crash_config.hpp"
#include "crash_report/dsn.hpp"
#include "crash_report/envelope.hpp"
#include "crash_report/sender.hpp"
#include "state/state_fixture.hpp"

namespace corvane {
namespace {

// Each test runs in a process of its own, so the run counter starts at 0 in every one.

TEST(BeforeSend, CountsOnlyWhileOnAndLetsTwentyThroughPerRun) {
  nlohmann::json event = {{"message", "x"}};
  crash_report_enabled_flag.store(false);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(crash_report_before_send(event));
  EXPECT_EQ(crash_report_event_count.load(), 0u) << "events dropped by the switch are not counted";
  crash_report_enabled_flag.store(true);
  int passed = 0;
  for (int i = 0; i < 25; ++i) passed += crash_report_before_send(event);
  EXPECT_EQ(passed, 20);
  set_crash_report_enabled_flag(false);
  set_crash_report_enabled_flag(true);
  EXPECT_FALSE(crash_report_before_send(event)) << "switching off and on does not reset the count";
  EXPECT_EQ(crash_report_event_count.load(), 26u);
}

TEST(BeforeSend, EightThreadsOfTenCapturesPassExactlyTwenty) {
  crash_report_enabled_flag.store(true);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        nlohmann::json event = {{"message", "x"}};
        if (crash_report_before_send(event)) passed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 20);
  EXPECT_EQ(crash_report_event_count.load(), 80u);
}

TEST(BeforeSend, StripsTheRequestToItsMethodAndEmptiesExtraAndBreadcrumbs) {
  crash_report_enabled_flag.store(true);
  auto event = nlohmann::json::parse(R"({
    "level": "error", "tags": {"t": "1"}, "user": {"id": "u", "email": "e"}, "release": "corvane-app@1.2.3",
    "request": {"method": "POST", "url": "https://x/?a=1", "query_string": "a=1", "data": "secret",
                "cookies": "zsid=1", "headers": {"cookie": "zsid=1"}, "env": {"REMOTE_ADDR": "1.2.3.4"}},
    "extra": {"token": "t"}, "breadcrumbs": {"values": [{"message": "m"}]}})");
  ASSERT_TRUE(crash_report_before_send(event));
  EXPECT_EQ(event, nlohmann::json::parse(R"({
    "level": "error", "tags": {"t": "1"}, "user": {"id": "u", "email": "e"}, "release": "corvane-app@1.2.3",
    "request": {"method": "POST", "headers": {}, "env": {}}, "extra": {}, "breadcrumbs": {"values": []}})"));
  EXPECT_EQ(crash_report_release(), std::string("corvane-app@") + kAppVersion);
}

TEST(Dsn, ReadsTheFormsAndRefusesPlainHttpOffLoopback) {
  struct Case {
    const char* text;
    const char* endpoint;  // "" when refused
    const char* auth_key_part;
  };
  const Case cases[] = {
      {"http://pubkey@127.0.0.1:9100/42", "http://127.0.0.1:9100/api/42/envelope/", "sentry_key=pubkey"},
      {"  http://pubkey@127.0.0.1:9100/42  ", "http://127.0.0.1:9100/api/42/envelope/", "sentry_key=pubkey"},
      {"https://k:s@sentry.example.com/pre/fix/7", "https://sentry.example.com/pre/fix/api/7/envelope/",
       "sentry_key=k, sentry_secret=s"},
      {"http://k@localhost/3", "http://localhost/api/3/envelope/", "sentry_key=k"},
      {"http://k@[::1]:5/3", "http://[::1]:5/api/3/envelope/", "sentry_key=k"},
      {"http://k@sentry.example.com/3", "", ""},
      {"ftp://k@127.0.0.1/3", "", ""},
      {"http://127.0.0.1:9100/42", "", ""},
      {"http://k@127.0.0.1:9100/", "", ""},
      {"http://k@127.0.0.1:port/1", "", ""},
      {"not a dsn", "", ""},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    if (*c.endpoint == '\0') {
      EXPECT_FALSE(dsn) << c.text;
      continue;
    }
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error();
    EXPECT_EQ(envelope_endpoint(*dsn), c.endpoint);
    EXPECT_EQ(envelope_auth_header(*dsn), std::string("Sentry sentry_version=7, sentry_client=corvane-app/") +
                                              kAppVersion + ", " + c.auth_key_part);
  }
  EXPECT_EQ(parse_dsn("http://k@sentry.example.com/3").error(), "Insecure server address");
}

TEST(Envelope, FramesOneEventWithItsByteLengthAndLineFeedsOnly) {
  auto event = make_event("error", "é\r\nnew line");
  auto text = build_envelope(event, "http://pubkey@127.0.0.1:1/42", 1735787045678);
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  auto header = nlohmann::json::parse(lines[0]);
  auto item = nlohmann::json::parse(lines[1]);
  auto payload = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(header["sent_at"], "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(header["event_id"], payload["event_id"]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], lines[2].size());
  EXPECT_EQ(payload["message"]["formatted"], "é\r\nnew line");
  EXPECT_EQ(header["event_id"].get<std::string>().size(), 32u);
  EXPECT_NE(new_event_id(), new_event_id());

  char leap[25];
  format_rfc3339(951782400000, leap);  // 2000-02-29
  EXPECT_STREQ(leap, "2000-02-29T00:00:00.000Z");
}

TEST(Sender, BackOffFromRetryAfterElseTheRateLimitsElseSixtySeconds) {
  using std::chrono::seconds;
  EXPECT_EQ(rate_limit_backoff("30", std::nullopt), seconds(30));
  EXPECT_EQ(rate_limit_backoff(std::nullopt, "120:error:organization, 10:transaction"), seconds(120));
  EXPECT_EQ(rate_limit_backoff("Wed, 21 Oct 2015 07:28:00 GMT", "7::key"), seconds(7));
  EXPECT_EQ(rate_limit_backoff("", std::nullopt), seconds(60));
  EXPECT_EQ(rate_limit_backoff(std::nullopt, std::nullopt), seconds(60));
}

TEST(CrashConfig, ReplyTable) {
  using Address = std::optional<std::string>;
  struct Case {
    const char* body;
    bool readable;
    Address address;
  };
  const Case cases[] = {
      {R"({"dsn":"http://k@127.0.0.1:1/2"})", true, "http://k@127.0.0.1:1/2"},
      {R"({"dsn":"  http://k@127.0.0.1:1/2 "})", true, "  http://k@127.0.0.1:1/2 "},
      {R"({"dsn":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"dsn":" \t"})", true, std::nullopt},
      {R"({"error":"x"})", true, std::nullopt},
      {"<html><body>500 Internal Server Error</body></html>", false, std::nullopt},
      {R"({"dsn":"a","dsn":"b"})", false, std::nullopt},
      {R"({"dsn":5})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_crash_config_reply(c.body);
    ASSERT_EQ(read.has_value(), c.readable) << c.body;
    if (read) {
      EXPECT_EQ(*read, c.address) << c.body;
    }
  }
}

TEST(CrashConfig, KeepsAChangedAddressAndSavesOnlyOnAChange) {
  testing::StateFixture fixture;
  auto saved = [&] {
    std::ifstream in(fixture->settings_path);
    if (!in) return nlohmann::json();
    return nlohmann::json::parse(in).value("cached_sentry_dsn", nlohmann::json());
  };
  EXPECT_FALSE(keep_crash_dsn(*fixture, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(fixture->settings_path)) << "no change, no save";
  EXPECT_TRUE(keep_crash_dsn(*fixture, " http://k@127.0.0.1:1/2"));
  EXPECT_EQ(saved(), " http://k@127.0.0.1:1/2");
  std::filesystem::remove(fixture->settings_path);
  EXPECT_FALSE(keep_crash_dsn(*fixture, " http://k@127.0.0.1:1/2"));
  EXPECT_FALSE(std::filesystem::exists(fixture->settings_path));
  EXPECT_TRUE(keep_crash_dsn(*fixture, std::nullopt));
  EXPECT_EQ(saved(), nullptr);
  fixture->cached_sentry_dsn.poison_for_test();
  EXPECT_FALSE(keep_crash_dsn(*fixture, "http://k@127.0.0.1:1/3"));
}

}  // namespace
}  // namespace corvane
