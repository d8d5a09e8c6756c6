// The fatal path and delivery in child processes (crash_child) against the stand-in sink, and the config fetch
// against the stand-in management server.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "auth/server_standin.hpp"
#include "base/app_identity.hpp"
#include "crash_report/crash_config.hpp"
#include "state/state_fixture.hpp"
#include "state/temp_dir.hpp"

namespace corvane {
namespace {

class CrashDelivery : public ::testing::Test {
 protected:
  testing::ServerStandin server;
  std::string dsn = "http://pubkey@" + server.base().substr(7) + "/42";

  int run_child(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.program = CRASH_CHILD;
    options.args = args;
    options.null_stdin = true;
    options.stdout_to = platform::ChildOutput::discard();
    options.stderr_to = platform::ChildOutput::discard();
    auto child = platform::spawn_process(options);
    if (!child) return -1;
    return child->wait();
  }
  nlohmann::json events() {
    platform::HttpClient client;
    auto reply = client.get(server.base() + "/__sentry/events");
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json::array();
  }
  static std::vector<std::filesystem::path> pending(const std::filesystem::path& app_data) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(app_data / "crash-reports" / "pending", error)) {
      files.push_back(entry.path());
    }
    return files;
  }
};

TEST_F(CrashDelivery, ACrashLeavesOnePendingEnvelopeThatTheNextStartSendsAndDeletes) {
  struct Case {
    const char* mode;
    int exit_code;
    const char* type;
    const char* mechanism;
  };
  const Case cases[] = {
      {"segv", 128 + SIGSEGV, "SIGSEGV", "signalhandler"},
      {"threads", 128 + SIGSEGV, "SIGSEGV", "signalhandler"},
      {"panic", 128 + SIGABRT, "panic", "panic"},
      {"throw", 128 + SIGABRT, "std::runtime_error", "std::terminate"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::TempDir app_data;
    EXPECT_EQ(run_child({c.mode, app_data.path().string(), dsn}), c.exit_code);
    auto files = pending(app_data.path());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].extension(), ".envelope");
    EXPECT_EQ(events().size(), seen) << "nothing is sent from the crashing process";

    EXPECT_EQ(run_child({"send", app_data.path().string(), dsn}), 0);
    EXPECT_TRUE(pending(app_data.path()).empty());
    auto recorded = events();
    ASSERT_EQ(recorded.size(), ++seen);
    const auto& last = recorded.back();
    ASSERT_TRUE(last["ok"].get<bool>()) << last.dump();
    const auto& event = last["event"];
    EXPECT_EQ(event["event_id"], files[0].stem().string());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], std::string("corvane-app@") + kAppVersion);
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["user"], (nlohmann::json{{"id", "acc-1"}, {"email", "demo@zodedaz.test"}}));
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type);
    EXPECT_EQ(exception["mechanism"]["type"], c.mechanism);
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    EXPECT_EQ(last["content_type"], "application/x-sentry-envelope");
  }
  EXPECT_EQ(events()[2]["event"]["exception"]["values"][0]["value"], "zodedaz crash-report smoke test (deliberate)");
}

TEST_F(CrashDelivery, NothingIsWrittenWhileTheSwitchIsOffOrWithoutAnAddress) {
  testing::TempDir app_data;
  EXPECT_EQ(run_child({"segv", app_data.path().string(), dsn, "0"}), 128 + SIGSEGV);
  EXPECT_TRUE(pending(app_data.path()).empty());
  testing::TempDir no_address;
  EXPECT_EQ(run_child({"segv", no_address.path().string(), ""}), 128 + SIGSEGV);
  EXPECT_FALSE(std::filesystem::exists(no_address.path() / "crash-reports"));
}

TEST_F(CrashDelivery, TwentyFiveCapturesDeliverTwenty) {
  testing::TempDir app_data;
  EXPECT_EQ(run_child({"capture", app_data.path().string(), dsn, "1", "25"}), 0);
  auto recorded = events();
  EXPECT_EQ(recorded.size(), 20u);
  for (const auto& entry : recorded) EXPECT_TRUE(entry["ok"].get<bool>()) << entry.dump();
}

TEST_F(CrashDelivery, A429KeepsThePendingEnvelopeForALaterStart) {
  testing::TempDir app_data;
  ASSERT_EQ(run_child({"segv", app_data.path().string(), dsn}), 128 + SIGSEGV);
  server.control({{"route", "POST /api/42/envelope/"}, {"status", 429}, {"retry_after", "30"}, {"times", 1}});
  EXPECT_EQ(run_child({"send", app_data.path().string(), dsn}), 0);
  EXPECT_EQ(pending(app_data.path()).size(), 1u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(run_child({"send", app_data.path().string(), dsn}), 0);
  EXPECT_TRUE(pending(app_data.path()).empty());
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CrashDelivery, TheSenderNeverHoldsUpExit) {
  testing::TempDir app_data;
  server.control({{"route", "POST /api/42/envelope/"}, {"stall", true}, {"stall_s", 30}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_child({"quit", app_data.path().string(), dsn}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(CrashDelivery, TheConfigFetchKeepsWhatAnyJsonObjectSaysAndIgnoresTheRest) {
  testing::StateFixture fixture;
  auto kept = [&] { return fixture->cached_sentry_dsn.read_or("poisoned"); };
  server.control({{"route", "GET /api/config/crash-reporting"}, {"status", 200}, {"json", {{"dsn", dsn}}}});
  fetch_crash_reporting_config(*fixture);
  EXPECT_EQ(kept(), dsn);
  server.control({{"route", "GET /api/config/crash-reporting"}, {"status", 500}, {"body", "<html>oops</html>"}});
  fetch_crash_reporting_config(*fixture);
  EXPECT_EQ(kept(), dsn);
  server.control({{"route", "GET /api/config/crash-reporting"}, {"status", 500}, {"json", {{"error", "x"}}}});
  fetch_crash_reporting_config(*fixture);
  EXPECT_EQ(kept(), std::nullopt);
  ASSERT_EQ(server.requests_to("/api/config/crash-reporting").size(), 3u);
  EXPECT_FALSE(server.requests_to("/api/config/crash-reporting")[0]["headers"].contains("cookie"));
}

}  // namespace
}  // namespace corvane
