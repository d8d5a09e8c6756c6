// The account against the stand-in server: profile, rename, the error table, the refresh gated by the crash
// switch, and sign-out winning over a refresh still waiting for the server.

#include <gtest/gtest.h>

#include <thread>

#include "account/account_profile.hpp"
#include "auth/memory_secrets.hpp"
#include "auth/server_standin.hpp"
#include "state/settings_file.hpp"
#include "state/temp_dir.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.settings_path = settings_dir.path() / "corvane-settings.json";
    set_crash_report_user_sink([this](const std::optional<CrashReportUser>& user) {
      // The refresh may run on a second thread, as in the sign-out test, so the list is filled
      // under a mutex.
      std::lock_guard<std::mutex> held(mutex);
      crash_users.push_back(user);
    });
  }
  // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { set_crash_report_user_sink(nullptr); }
  std::optional<AccountInfo> kept() { return state.account_profile.read_or(std::nullopt); }

  testing::TempDir settings_dir;
  testing::ServerStandin server;
  testing::MemorySecrets secrets;
  WorkerState state;
  std::mutex mutex;
  std::vector<std::optional<CrashReportUser>> crash_users;
};

// Covers the signed-out error first, then reading and renaming with a session. The recorded
// requests show what was really sent: the cookie, the method and the trimmed name.
TEST_F(AccountTest, ReadsAndRenamesWithTheSessionAsCookie) {
  EXPECT_EQ(get_account_profile().error(), "Chưa đăng nhập.");
  EXPECT_EQ(update_account_name("x").error(), "Chưa đăng nhập.");
  secrets.set_session(server.sign_in("noname@zodedaz.test", "noname-pass"));
  auto profile = get_account_profile();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(json::write(*profile), R"({"id":"acc-noname","email":"noname@zodedaz.test","name":null})");
  auto renamed = update_account_name("  Bình Minh \t");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Bình Minh");
  auto sent = server.requests_to("/api/account/me");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["headers"]["cookie"], *secrets.session());
  EXPECT_EQ(sent[1]["method"], "PUT");
  EXPECT_EQ(sent[1]["body"], R"({"name":"Bình Minh"})");
  // A name of blanks is not refused: it is trimmed and sent as an empty string. This is the third
  // request to the route, hence index 2 below.
  ASSERT_TRUE(update_account_name("   "));
  EXPECT_EQ(server.requests_to("/api/account/me")[2]["body"], R"({"name":""})");
  EXPECT_FALSE(kept());  // the commands never touch the kept account
}

// Sets one server fault after another and checks the error text that each reply turns into.
TEST_F(AccountTest, RepliesMapToTheAccountErrorTexts) {
  secrets.set_session(server.sign_in());
  struct Case {
    nlohmann::json fault;
    std::string expected;
  };
  const std::string server_phrase = std::string(kAccountServerPhrase) + ": ";
  // The wait in a 429 text comes from the reply: "30" gives 30, "0" stays 0 and "+42" gives 42,
  // while an HTTP date or no value at all gives 5. For a 5xx reply, a JSON "error" field is quoted
  // after the status. Without one, the text is "HTTP" and the status line.
  const std::vector<Case> cases = {
      {{{"status", 401}, {"json", {{"error", "x"}}}}, "Phiên đăng nhập đã hết hạn — hãy đăng nhập lại."},
      {{{"status", 429}, {"retry_after", "30"}}, "Quá nhiều yêu cầu — thử lại sau 30 giây."},
      {{{"status", 429}, {"retry_after", "0"}}, "Quá nhiều yêu cầu — thử lại sau 0 giây."},
      {{{"status", 429}, {"retry_after", "+42"}}, "Quá nhiều yêu cầu — thử lại sau 42 giây."},
      {{{"status", 429}, {"retry_after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "Quá nhiều yêu cầu — thử lại sau 5 giây."},
      {{{"status", 429}, {"body", ""}}, "Quá nhiều yêu cầu — thử lại sau 5 giây."},
      {{{"status", 500}, {"json", {{"error", "db down"}}}}, server_phrase + "500 Internal Server Error: db down"},
      {{{"status", 500}, {"json", {{"message", "m"}}}}, server_phrase + "HTTP 500 Internal Server Error"},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, server_phrase + "HTTP 502 Bad Gateway"},
      {{{"status", 200}, {"json", {{"id", 5}, {"email", "e"}}}},
       server_phrase + "Phản hồi không hợp lệ: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // The table is const, so the route is added to a copy of the fault.
    auto fault = c.fault;
    fault["route"] = "GET /api/account/me";
    server.control(fault);
    auto profile = get_account_profile();
    ASSERT_FALSE(profile) << fault.dump();
    // Compared as a prefix, so the real text may go on after the expected part.
    EXPECT_TRUE(profile.error().starts_with(c.expected)) << profile.error();
  }
  // A reply may lack the name and carry unknown fields: the name becomes null and "plan" is
  // dropped.
  server.control(
      {{"route", "GET /api/account/me"}, {"status", 200}, {"json", {{"id", "1"}, {"email", "e"}, {"plan", "pro"}}}});
  EXPECT_EQ(json::write(get_account_profile().value()), R"({"id":"1","email":"e","name":null})");
  ::setenv("ZODEDAZ_SERVER_URL", "http://127.0.0.1:1", 1);
  // Nothing is expected to listen at the address set above, so the call fails without any HTTP
  // reply and must use the connection phrase, not the server one.
  EXPECT_TRUE(get_account_profile().error().starts_with(std::string(kAccountConnectionPhrase) + ": "));
}

// With the switch off, the refresh does not even ask the server. With it on, one refresh both
// keeps the account and passes a user to the crash reporter.
TEST_F(AccountTest, TheRefreshKeepsTheAccountOnlyWhileCrashReportingIsOn) {
  const std::string session = server.sign_in();
  refresh_account_state(state, session);
  EXPECT_FALSE(kept());
  EXPECT_TRUE(crash_users.empty());
  EXPECT_EQ(server.requests_to("/api/account/me").size(), 0u);

  **state.sentry_enabled.lock("x") = true;
  refresh_account_state(state, session);
  ASSERT_TRUE(kept());
  EXPECT_EQ(*kept(), (AccountInfo{"acc-demo", "demo@zodedaz.test", std::string("Demo User")}));
  ASSERT_EQ(crash_users.size(), 1u);
  // The crash reporter gets the id and the email, while the kept account also has the display
  // name.
  EXPECT_EQ(crash_users[0], (CrashReportUser{"acc-demo", "demo@zodedaz.test"}));

  server.control({{"route", "GET /api/account/me"}, {"status", 500}});
  refresh_account_state(state, session);
  EXPECT_EQ(kept()->id, "acc-demo");  // a failed refresh keeps what was there
}

// Holds a refresh at the server, signs out meanwhile, and checks that the late reply brings
// nothing back. The second half makes the account lock fail and checks that sign-out stops there.
TEST_F(AccountTest, SignOutClearsEverythingAndARefreshInFlightKeepsNothing) {
  **state.sentry_enabled.lock("x") = true;
  secrets.set_session(server.sign_in());
  // The 600 ms delay applies to one request and leaves time for the sign-out to finish while the
  // refresh is still waiting.
  server.control({{"route", "GET /api/account/me"}, {"delay_ms", 600}, {"times", 1}});
  // The session is copied into the lambda before the thread starts, because the sign-out below
  // deletes the stored one.
  std::thread refresh([this, session = *secrets.session()] { refresh_account_state(state, session); });
  // The refresh is in flight once the server holds its request.
  for (int i = 0; i < 1000 && server.requests_to("/api/account/me").empty(); ++i) {
    // Up to 1000 waits of 5 ms, about five seconds in all, after which the check below fails
    // instead of the test hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.requests_to("/api/account/me").size(), 1u);
  ASSERT_TRUE(logout(state));
  refresh.join();
  EXPECT_FALSE(kept());
  EXPECT_FALSE(secrets.session());
  // One entry, and it is empty: the sign-out cleared the user, and the late refresh did not report
  // one after it.
  ASSERT_EQ(crash_users.size(), 1u);
  EXPECT_EQ(crash_users[0], std::nullopt);
  EXPECT_TRUE(logout(state));  // no session is not an error

  // From here on the lock on the account fails. The settings file left by the earlier sign-outs is
  // removed below, so that finding it again would prove that a save had run.
  state.account_profile.poison_for_test();
  secrets.set_session("zsid=kept");
  std::filesystem::remove(state.settings_path);
  EXPECT_EQ(logout(state).error(), "Failed to lock account profile");
  EXPECT_EQ(secrets.session(), "zsid=kept");
  EXPECT_FALSE(std::filesystem::exists(state.settings_path)) << "nothing else happens after a failed lock";
}

// Checks that deleting the session and saving the settings are both attempted whichever one fails,
// and that the first failure becomes the answer.
TEST_F(AccountTest, SignOutSavesTheSettingsAndAnswersTheFirstFailure) {
  secrets.set_session("zsid=one");
  ASSERT_TRUE(logout(state));
  EXPECT_TRUE(std::filesystem::is_regular_file(state.settings_path));

  // A settings file that cannot be written: the session is still deleted, the save's text is the answer.
  std::filesystem::remove(state.settings_path);
  // A directory with something in it now stands where the file should go, so the write cannot
  // succeed.
  std::filesystem::create_directories(state.settings_path / "in-the-way");
  // Takes the error text from a direct save, so the comparison below does not depend on its
  // wording.
  auto save_error = save_settings(state);
  ASSERT_FALSE(save_error);
  secrets.set_session("zsid=two");
  auto answer = logout(state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), save_error.error());
  EXPECT_FALSE(secrets.session());

  // A failed deletion comes first, and the save runs after it all the same.
  std::filesystem::remove_all(state.settings_path);
  // Makes the secret store fail while the settings path is writable again, so a settings file
  // found afterwards shows that the save still ran.
  secrets.fail_open("keyring locked");
  answer = logout(state);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("keyring locked"), std::string::npos) << answer.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(state.settings_path));
}

TEST(RetryAfter, PlainSecondsOnly) {
  EXPECT_EQ(retry_after_seconds("30"), 30u);
  EXPECT_EQ(retry_after_seconds("+42"), 42u);
  EXPECT_EQ(retry_after_seconds("18446744073709551615"), 18446744073709551615ull);
  // The fourth value is one more than 64 bits can hold. Blanks are not trimmed, and the last entry
  // is a full-width digit, which is not ASCII.
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "1.5", " 3", "３"}) {
    EXPECT_EQ(retry_after_seconds(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvane
