// E-mail and Google sign-in against the stand-in management server: what is sent, what is stored, and that
// nothing is stored on any failure.

#include <gtest/gtest.h>

#include "auth/callback_link.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/memory_secrets.hpp"
#include "auth/server_standin.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

// Each test gets its own server process, an empty credential store and an empty list of refreshes,
// so no session or request log carries over.
class SignInTest : public ::testing::Test {
 protected:
  // The callback captures the fixture, so it must not run after the test has ended. It records
  // each session it is handed, which shows both how often the refresh ran and with what value.
  AccountRefresh recording() {
    return [this](const std::string& session) { refreshed.push_back(session); };
  }
  testing::ServerStandin server;
  testing::MemorySecrets secrets;
  std::vector<std::string> refreshed;
};

TEST_F(SignInTest, EmailSignInStoresTheCookiePairThenAwaitsTheRefresh) {
  ASSERT_TRUE(login_email("  demo@zodedaz.test ", "demo-pass", recording()));
  ASSERT_TRUE(secrets.session());
  EXPECT_TRUE(secrets.session()->starts_with("zsid="));
  // The reply's cookie carries attributes after a semicolon; only the name=value pair may be
  // stored.
  EXPECT_EQ(secrets.session()->find(';'), std::string::npos);
  // Comparing the whole list proves a single refresh, made with the same session that was stored.
  EXPECT_EQ(refreshed, std::vector<std::string>{*secrets.session()});
  auto sent = server.requests_to("/api/account/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"email":"demo@zodedaz.test","password":"demo-pass"})");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  // Signing in starts from nothing, so no cookie is sent along.
  EXPECT_FALSE(sent[0]["headers"].contains("cookie"));
}

TEST_F(SignInTest, RegistrationSignsInAndAResetAsksOnly) {
  // The name goes out trimmed, as the body check below shows, and success stores a session just as
  // a sign-in does.
  ASSERT_TRUE(register_email("new@zodedaz.test", "secret-1", std::string("  Lan "), recording()));
  EXPECT_TRUE(secrets.session());
  EXPECT_EQ(server.requests_to("/api/account/auth/register")[0]["body"],
            R"({"email":"new@zodedaz.test","name":"Lan","password":"secret-1"})");
  // The address was registered a moment ago, so the server answers 409, and the error text carries
  // the registration label instead of the sign-in one.
  auto again = register_email("new@zodedaz.test", "secret-1", std::nullopt, recording());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Đăng ký thất bại (409 Conflict): Email đã được đăng ký.");

  // A marker value makes a stray write visible: if the reset touched the session, the comparison
  // after it would fail.
  secrets.set_session("zsid=kept");
  ASSERT_TRUE(request_password_reset(" demo@zodedaz.test "));
  EXPECT_EQ(secrets.session(), "zsid=kept");
  server.control({{"route", "POST /api/account/auth/forgot-password"}, {"status", 500}, {"json", {{"message", "x"}}}});
  EXPECT_EQ(request_password_reset("a").error(), "Yêu cầu đặt lại mật khẩu thất bại (500 Internal Server Error): x");
}

TEST_F(SignInTest, NothingIsStoredOnAnyFailure) {
  const std::string route = "POST /api/account/auth/login";
  struct Case {
    nlohmann::json fault;
    std::string expected;  // a prefix of the error
  };
  // A 200 alone is not enough: the first case lacks a cookie, the second an e-mail field, and the
  // third has a body that is not JSON. The 401 case sends a cookie along with the refusal, to show
  // that a cookie on a failed reply is ignored.
  const std::vector<Case> cases = {
      {{{"status", 200}, {"json", {{"id", "1"}, {"email", "e"}}}},
       "Đăng nhập thành công nhưng máy chủ không trả phiên đăng nhập."},
      {{{"status", 200}, {"json", {{"id", "1"}}}, {"headers", {{"Set-Cookie", "zsid=x"}}}},
       "Phản hồi Đăng nhập không hợp lệ: missing field `email`"},
      {{{"status", 200}, {"body", "ok"}, {"headers", {{"Set-Cookie", "zsid=x"}}}}, "Phản hồi Đăng nhập không hợp lệ: "},
      {{{"status", 401}, {"json", {{"error", "Sai"}}}, {"headers", {{"Set-Cookie", "zsid=x"}}}},
       "Đăng nhập thất bại (401 Unauthorized): Sai"},
      {{{"status", 429}, {"retry_after", "30"}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau 30 giây."},
  };
  for (const auto& c : cases) {
    auto fault = c.fault;
    // The route is added here so the table holds only what differs between cases.
    fault["route"] = route;
    server.control(fault);
    auto done = login_email("demo@zodedaz.test", "demo-pass", recording());
    ASSERT_FALSE(done) << fault.dump();
    EXPECT_TRUE(done.error().starts_with(c.expected)) << done.error();
    // Checked inside the loop, so a session that was wrongly stored is reported with the case that
    // stored it.
    EXPECT_FALSE(secrets.session());
  }
  EXPECT_TRUE(refreshed.empty());

  ::setenv("ZODEDAZ_SERVER_URL", "http://127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1, so the connection itself fails. The sign-in error
  // names its operation, whereas the reset error has the shorter wording.
  auto unreachable = login_email("a", "b", recording());
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Không kết nối được máy chủ Đăng nhập: ")) << unreachable.error();
  EXPECT_TRUE(request_password_reset("a").error().starts_with("Không kết nối được máy chủ: "));
  ::setenv("ZODEDAZ_SERVER_URL", "http://example.invalid", 1);
  // Plain HTTP to a host that is not loopback is turned down by the address check, and the refusal
  // is reported with the same prefix as a failed connection.
  EXPECT_EQ(login_email("a", "b", recording()).error(),
            "Không kết nối được máy chủ Đăng nhập: Insecure server address");
  ::setenv("ZODEDAZ_SERVER_URL", server.base().c_str(), 1);
}

TEST_F(SignInTest, TheGoogleHandOffIsExchangedOnceForASession) {
  // The token is valid for one exchange, so it is kept to be presented a second time below.
  const std::string token = server.handoff_token();
  ASSERT_TRUE(exchange_google_handoff("zodedaz://auth/callback?token=" + token, recording()));
  ASSERT_TRUE(secrets.session());
  EXPECT_EQ(refreshed.size(), 1u);
  auto sent = server.requests_to("/api/account/auth/desktop-handoff/exchange");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], nlohmann::json({{"token", token}}).dump());

  // Three failures follow, and this marker has to survive them all.
  secrets.set_session("zsid=before");
  auto reused = exchange_google_handoff("zodedaz://auth/callback?token=" + token, recording());
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), "Đăng nhập Google thất bại (401 Unauthorized): Mã đăng nhập không hợp lệ hoặc đã dùng.");
  // The exchange reports success but sets no cookie, which counts as a failed sign-in.
  server.control({{"route", "POST /api/account/auth/desktop-handoff/exchange"}, {"status", 200}, {"body", ""}});
  EXPECT_EQ(exchange_google_handoff("zodedaz://x?token=t", recording()).error(),
            "Đăng nhập Google thành công nhưng máy chủ không trả phiên đăng nhập.");
  EXPECT_EQ(exchange_google_handoff("zodedaz://x", recording()).error(),
            "Thiếu tham số token trong đường dẫn callback đăng nhập.");
  EXPECT_EQ(secrets.session(), "zsid=before");
  // The three are the good exchange, the reused token and the reply without a cookie. The link
  // without a token failed before any request was sent.
  EXPECT_EQ(server.requests_to("/api/account/auth/desktop-handoff/exchange").size(), 3u);
}

TEST_F(SignInTest, TheTaskEmitsCompleteOrTheErrorOnce) {
  testing::FakeApp app;
  complete_google_login_task(app, "zodedaz://auth/callback?token=" + server.handoff_token(), recording());
  complete_google_login_task(app, "zodedaz://auth/callback?token=used-or-unknown", recording());
  // The tasks finish on their own time, so the test polls for both lines, for 200 rounds of 20 ms
  // or about four seconds.
  for (int i = 0; i < 200 && app.lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto lines = app.lines();
  // Either task may finish first. Sorting fixes the order, since "complete" comes before "error".
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "emit zodedaz-login-complete null");
  EXPECT_EQ(lines[1],
            "emit zodedaz-login-error \"Đăng nhập Google thất bại (401 Unauthorized): Mã đăng nhập không hợp lệ hoặc "
            "đã dùng.\"");
}

TEST_F(SignInTest, StartingOpensTheServersPageAndMarksTheSignInPending) {
  testing::FakeOpener opener;
  PendingGoogleSignIn pending;
  ASSERT_TRUE(login_google_start(opener, pending));
  EXPECT_EQ(opener.opened,
            std::vector<std::string>{"open_url " + server.base() + "/api/account/auth/google?desktop=1"});
  // Taking the sign-in here both proves it was pending and uses it up, so the last check of this
  // test starts from a clear state.
  EXPECT_TRUE(pending.take());
  ::setenv("ZODEDAZ_SERVER_URL", "http://example.invalid", 1);
  EXPECT_EQ(login_google_start(opener, pending).error(), "Không mở được trình duyệt hệ thống: Insecure server address");
  // A start that failed before the browser opened must not leave a sign-in pending, or a later
  // callback link would be accepted for it.
  EXPECT_FALSE(pending.take());
}

}  // namespace
}  // namespace corvane
