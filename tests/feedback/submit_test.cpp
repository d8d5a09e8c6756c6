// Sending feedback: the body, the reply table and the wire against the stand-in management server.

#include "feedback/submit.hpp"

#include <gtest/gtest.h>

#include "auth/server_standin.hpp"

namespace corvane {
namespace {

platform::HttpResponse reply(long status, std::string body, platform::HttpHeaders headers = {}) {
  return platform::HttpResponse{status, std::move(body), std::move(headers)};
}

TEST(FeedbackReply, ErrorTable) {
  struct Case {
    platform::HttpResponse reply;
    const char* text;  // "" for success; a text ending in "*" is a prefix
  };
  // A 2xx status alone is not success: the body must also be JSON with a string id, and extra keys
  // are ignored. For 429 the wait comes from retry-after when it reads as a whole number of
  // seconds, so "+42" gives 42, while a missing, negative, overflowing or date value gives 5.
  // Other failures take statusMessage if it is a string, then error, then the status line.
  const Case cases[] = {
      {reply(201, R"({"id":"fb-1","extra":1})"), ""},
      {reply(204, R"({"id":"fb-1"})"), ""},
      {reply(200, "{}"), "Phản hồi không hợp lệ: *"},
      {reply(200, R"({"id":7})"), "Phản hồi không hợp lệ: *"},
      {reply(200, "<html>"), "Phản hồi không hợp lệ: *"},
      {reply(429, R"({"error":"ignored"})", {{"retry-after", "30"}}), "Gửi quá nhanh, thử lại sau 30s"},
      {reply(429, "", {{"retry-after", "+42"}}), "Gửi quá nhanh, thử lại sau 42s"},
      {reply(429, ""), "Gửi quá nhanh, thử lại sau 5s"},
      {reply(429, "", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), "Gửi quá nhanh, thử lại sau 5s"},
      {reply(429, "", {{"retry-after", "-3"}}), "Gửi quá nhanh, thử lại sau 5s"},
      {reply(429, "", {{"retry-after", "99999999999999999999999"}}), "Gửi quá nhanh, thử lại sau 5s"},
      {reply(400, R"({"statusMessage":"Mô tả quá ngắn","error":"short"})"), "Mô tả quá ngắn"},
      {reply(400, R"({"statusMessage":5,"error":"short"})"), "short"},
      {reply(500, R"({"error":"db down"})"), "db down"},
      {reply(500, "<html>Internal</html>"), "HTTP 500 Internal Server Error"},
      {reply(502, ""), "HTTP 502 Bad Gateway"},
      {reply(599, "[]"), "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    auto error = read_feedback_reply(c.reply);
    std::string want = c.text;
    if (want.empty()) {
      EXPECT_FALSE(error) << error->text();
    } else if (want.ends_with('*')) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->text().starts_with(want.substr(0, want.size() - 1))) << error->text();
      EXPECT_EQ(error->kind, FeedbackError::Kind::Server);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->text(), want);
    }
  }
  // The bodies are the same, so the kind here follows from the status: 400 is Rejected, 401 is
  // Server.
  EXPECT_EQ(read_feedback_reply(reply(400, R"({"error":"x"})"))->kind, FeedbackError::Kind::Rejected);
  EXPECT_EQ(read_feedback_reply(reply(401, R"({"error":"x"})"))->kind, FeedbackError::Kind::Server);
}

TEST(FeedbackSubmit, PostsTheBodyWithoutACookieAndMapsTheStandInsReplies) {
  testing::ServerStandin server;
  FeedbackReport report{"Nút Lưu không chạy", std::nullopt, "1.2.3", "linux", "a\nb"};
  ASSERT_TRUE(submit_feedback(report));
  auto sent = server.requests_to("/api/feedback");
  ASSERT_EQ(sent.size(), 1u);
  // Keys are compared as text in alphabetical order, the absent screenshot is sent as null rather
  // than left out, and the newline in the log travels escaped.
  EXPECT_EQ(sent[0]["body"],
            R"({"app_version":"1.2.3","description":"Nút Lưu không chạy","os":"linux","screenshot_base64":null,)"
            R"("worker_log_tail":"a\nb"})");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent[0]["headers"].contains("cookie"));

  // 2 MiB is 2,097,152 bytes, which base64 turns into 2,796,204 characters; the string is rounded
  // up from that.
  report.screenshot_base64 = std::string(2'800'000, 'A');  // the size of a 2 MiB screenshot in base64
  EXPECT_TRUE(submit_feedback(report));
  // The times value limits this to a single reply, spent by the submit on the next line.
  server.control({{"route", "POST /api/feedback"}, {"status", 429}, {"retry_after", "30"}, {"times", 1}});
  EXPECT_EQ(submit_feedback(report).error(), "Gửi quá nhanh, thử lại sau 30s");
  // The status would count as success, but a body cut short is a failed transfer, so the answer is
  // a network error and not an invalid reply.
  server.control({{"route", "POST /api/feedback"}, {"cut_body", true}, {"status", 201}, {"json", {{"id", "x"}}}});
  EXPECT_TRUE(submit_feedback(report).error().starts_with("Lỗi mạng: ")) << submit_feedback(report).error();
}

TEST(FeedbackSubmit, AnUnreachableServerIsANetworkError) {
  ::setenv("ZODEDAZ_SERVER_URL", "http://127.0.0.1:1", 1);
  auto sent = submit_feedback(FeedbackReport{"d", std::nullopt, "1.2.3", "linux", ""});
  ::unsetenv("ZODEDAZ_SERVER_URL");
  // The variable is removed before the assertions, because a failing ASSERT returns at once and
  // would leave the dead address set for later tests in the process.
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("Lỗi mạng: ")) << sent.error();
}

}  // namespace
}  // namespace corvane
