// The management server's address, the session taken from a reply, the reason phrases, the sign-in error texts
// and the callback link's token: pure rules, as tables.

#include <gtest/gtest.h>

#include "auth/callback_link.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/server_address.hpp"
#include "auth/session_reply.hpp"
#include "auth/status_text.hpp"

namespace corvane {
namespace {

// Builds a reply without any network. Headers stay an ordered list in which a name may repeat,
// which the cookie cases rely on.
platform::HttpResponse reply(long status, std::string body, platform::HttpHeaders headers = {}) {
  platform::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Unset, empty, all-blank and undecodable values fall back to the built-in address. The blank case
// includes U+3000, so Unicode white space counts as blank, and the lone FF byte is not valid
// UTF-8. Any other value is kept exactly, spaces and final slash included.
TEST(ServerAddress, TheOverrideIsUsedAsSetUnlessBlank) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string builtin(builtin_management_base_url());
  EXPECT_TRUE(builtin.starts_with("https://"));
  const std::vector<Case> cases = {
      {std::nullopt, builtin},
      {"", builtin},
      {" \t\xE3\x80\x80", builtin},
      {"\xFF", builtin},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {" http://x ", " http://x "},
  };
  for (const auto& c : cases) {
    // An empty variable and an unset one are different states of the environment, so the optional
    // keeps them as separate cases.
    if (c.value) {
      ::setenv(kServerUrlVariable, c.value->c_str(), 1);
    } else {
      ::unsetenv(kServerUrlVariable);
    }
    EXPECT_EQ(resolve_management_base_url(), c.expected) << c.value.value_or("(unset)");
  }
  ::setenv(kServerUrlVariable, "http://127.0.0.1:9/", 1);
  // The path is appended to the base as it stands, so a base that ends in a slash gives a double
  // slash.
  EXPECT_EQ(server_call_address("/api/account/me"), "http://127.0.0.1:9//api/account/me");
  ::unsetenv(kServerUrlVariable);
}

TEST(ServerAddress, PlainHttpOnlyToLoopbackHosts) {
  // HTTPS passes for a remote host, while plain HTTP passes for 127.x.x.x, ::1 and localhost in
  // either letter case. Text that does not parse as an address passes this check as well.
  for (const char* url : {"https://api.example", "http://127.0.0.1:8/x", "http://127.9.9.9/", "http://[::1]:80/",
                          "http://localhost:3/", "http://LOCALHOST/", "not a url"}) {
    EXPECT_TRUE(check_server_address(url)) << url;
  }
  // The whole host is compared: 127.0.0.1.evil.test starts like a loopback address but is an
  // ordinary name. Other schemes are refused even when they point at loopback.
  for (const char* url : {"http://example.com/", "http://10.0.0.1/", "http://[::2]/", "http://127.0.0.1.evil.test/",
                          "ftp://127.0.0.1/", "file:///etc/passwd", "http://localhost.evil.test/"}) {
    auto refused = check_server_address(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), "Insecure server address");
  }
}

TEST(SessionReply, TheFirstSetCookieBeforeItsAttributes) {
  struct Case {
    platform::HttpHeaders headers;
    std::optional<std::string> expected;
  };
  // The value is cut at the first semicolon and trimmed, and an empty or non-ASCII result means no
  // session. Only the first set-cookie header is looked at: when it is empty, the zsid=second
  // after it is not used.
  const std::vector<Case> cases = {
      {{{"set-cookie", "zsid=abc; Path=/; HttpOnly"}}, "zsid=abc"},
      {{{"set-cookie", "  zsid=abc  ;x"}}, "zsid=abc"},
      {{{"set-cookie", "zsid=abc"}}, "zsid=abc"},
      {{{"set-cookie", "; zsid=abc"}}, std::nullopt},
      {{{"set-cookie", "   ; zsid=abc"}}, std::nullopt},
      {{{"set-cookie", "zsid=\xC3\xA9"}}, std::nullopt},
      {{{"set-cookie", ""}, {"set-cookie", "zsid=second"}}, std::nullopt},
      {{{"set-cookie", "a=1"}, {"set-cookie", "b=2"}}, "a=1"},
      {{{"x-other", "a=1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure message reads the first header, so each case needs at least one.
    EXPECT_EQ(session_from_reply(reply(200, "", c.headers)), c.expected) << c.headers[0].second;
  }
}

TEST(StatusText, RegisteredPhrasesOrTheUnknownMarker) {
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  // A code with no registered phrase still gives a text, so callers can put the result straight
  // into a message.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(AuthError, TheTextOfARefusedSignIn) {
  struct Case {
    long status;
    std::string body;
    platform::HttpHeaders headers;
    std::string expected;
  };
  // A 429 ignores the body and quotes retry-after word for word, be it a number, a date or empty;
  // a missing or non-ASCII header gives the "few minutes" wording. For other codes a string under
  // "error" wins even when empty, and "message" is used only when "error" is absent. An "error"
  // that is an object or null, or a body that is not a JSON object, leaves just the status.
  const std::vector<Case> cases = {
      {429, "{\"error\":\"x\"}", {{"retry-after", "30"}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau 30 giây."},
      {429, "", {{"retry-after", "0"}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau 0 giây."},
      {429, "", {{"retry-after", "+42"}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau +42 giây."},
      {429,
       "",
       {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       "Quá nhiều yêu cầu Đăng nhập — thử lại sau Wed, 21 Oct 2015 07:28:00 GMT giây."},
      {429, "", {{"retry-after", ""}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau  giây."},
      {429, "", {{"retry-after", "30\xC3\xA9"}}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau ít phút."},
      {429, "", {}, "Quá nhiều yêu cầu Đăng nhập — thử lại sau ít phút."},
      {401, R"({"error":"Sai mật khẩu","message":"m"})", {}, "Đăng nhập thất bại (401 Unauthorized): Sai mật khẩu"},
      {400, R"({"message":"Thiếu email"})", {}, "Đăng nhập thất bại (400 Bad Request): Thiếu email"},
      {400, R"({"error":"","message":"m"})", {}, "Đăng nhập thất bại (400 Bad Request): "},
      {400, R"({"error":{"code":1},"message":"m"})", {}, "Đăng nhập thất bại (mã lỗi 400 Bad Request)."},
      {400, R"({"error":null})", {}, "Đăng nhập thất bại (mã lỗi 400 Bad Request)."},
      {400, R"(["error"])", {}, "Đăng nhập thất bại (mã lỗi 400 Bad Request)."},
      {500, "<html>oops</html>", {}, "Đăng nhập thất bại (mã lỗi 500 Internal Server Error)."},
      {599, "", {}, "Đăng nhập thất bại (mã lỗi 599 <unknown status code>)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_auth_error(reply(c.status, c.body, c.headers), kSignInLabel), c.expected)
        << c.status << " " << c.body;
  }
}

TEST(SignInBodies, EmailAndNameTrimmedPasswordAsTyped) {
  // The bytes C2 A0 are a no-break space, which is trimmed from the address, while the spaces
  // around the password are part of it and stay. The bodies are compared as text, so key order
  // matters too.
  EXPECT_EQ(sign_in_body("  a@b.c\xC2\xA0", " pw "), R"({"email":"a@b.c","password":" pw "})");
  EXPECT_EQ(sign_in_body("", ""), R"({"email":"","password":""})");
  EXPECT_EQ(register_body("a@b.c", "p", std::nullopt), R"({"email":"a@b.c","name":null,"password":"p"})");
  // A name of blanks only is sent as null, the same as no name at all.
  EXPECT_EQ(register_body("a@b.c", "p", "   "), R"({"email":"a@b.c","name":null,"password":"p"})");
  EXPECT_EQ(register_body("a@b.c", "p", " Lan "), R"({"email":"a@b.c","name":"Lan","password":"p"})");
  EXPECT_EQ(password_reset_body(" a@b.c "), R"({"email":"a@b.c"})");
}

TEST(CallbackLink, TheFirstTokenOfTheQueryFormDecoded) {
  struct Case {
    std::string link;
    std::string expected;  // the token, or the error
    bool ok;
  };
  const std::string missing = "Thiếu tham số token trong đường dẫn callback đăng nhập.";
  // The fragment is cut off before the query is read, so a token behind # counts as missing. Names
  // match by exact case, the first of two tokens wins, and an empty token is still a token. Values
  // are form-decoded: a+b becomes "a b", a%2Bb becomes "a+b", and the broken escape %zz stays as
  // written. The scheme and host are not compared. A link that does not parse is quoted in the
  // error with its token value blanked out.
  const std::vector<Case> cases = {
      {"zodedaz://auth/callback?token=T", "T", true},
      {"zodedaz://auth/callback?token=a+b", "a b", true},
      {"zodedaz://auth/callback?token=a%2Bb", "a+b", true},
      {"zodedaz://auth/callback?token=one&token=two", "one", true},
      {"zodedaz://auth/callback?x=1&token=", "", true},
      {"zodedaz://auth/callback?token=%E1%BA%A1%zz", "ạ%zz", true},
      {"zodedaz://auth/callback?token=T#frag", "T", true},
      {"https://any.host/path?token=T", "T", true},
      {"zodedaz://auth/callback", missing, false},
      {"zodedaz://auth/callback#?token=T", missing, false},
      {"zodedaz://auth/callback?Token=T", missing, false},
      {"not a url ?token=secret", "Đường dẫn callback đăng nhập không hợp lệ: not a url ?token=[redacted]", false},
  };
  for (const auto& c : cases) {
    auto token = login_callback_token(c.link);
    // This must stop the test on a mismatch, because the next line reads either the value or the
    // error according to the expected outcome.
    ASSERT_EQ(token.has_value(), c.ok) << c.link;
    EXPECT_EQ(c.ok ? *token : token.error(), c.expected) << c.link;
  }
}

// A start can be taken once. Times are passed in as offsets from one fixed instant, so the
// ten-minute limit is tested without sleeping.
TEST(PendingSignIn, OneLinkWithinTenMinutesOfTheStart) {
  PendingGoogleSignIn pending;
  const auto t0 = PendingGoogleSignIn::Clock::now();
  EXPECT_FALSE(pending.take(t0));
  pending.begin(t0);
  EXPECT_TRUE(pending.take(t0 + std::chrono::minutes(9)));
  // The same instant succeeded one line earlier, so this refusal comes from the start having been
  // used up, not from its age.
  EXPECT_FALSE(pending.take(t0 + std::chrono::minutes(9)));
  pending.begin(t0);
  EXPECT_FALSE(pending.take(t0 + std::chrono::minutes(10) + std::chrono::seconds(1)));
  // The late attempt at 10 min 1 s also cleared the start: even a time inside the window no longer
  // succeeds.
  EXPECT_FALSE(pending.take(t0));
}

}  // namespace
}  // namespace corvane
