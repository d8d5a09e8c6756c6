// The feedback dialog's log tail and screenshot limits.

#include "feedback/feedback.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/app_identity.hpp"
#include "base/granted_paths.hpp"
#include "state/state_fixture.hpp"

namespace corvane {
namespace {

std::string numbered_lines(int count, const char* ending) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + ending;
  return text;
}

TEST(WorkerLogTail, KeepsTheLastLinesAndAtMostTheLastBytesOnACharacterBoundary) {
  std::string last150;
  for (int i = 51; i <= 200; ++i) last150 += (i > 51 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(worker_log_tail(numbered_lines(200, "\n")), last150);
  EXPECT_EQ(worker_log_tail(numbered_lines(200, "\r\n")), last150);
  EXPECT_EQ(worker_log_tail("a\r\nb"), "a\nb");
  EXPECT_EQ(worker_log_tail(""), "");
  EXPECT_EQ(worker_log_tail("ok\n\xff\n"), "");

  // 3-byte characters: 8001 bytes cut inside the first character start at the second one.
  std::string wide;
  for (int i = 0; i < 2667; ++i) wide += "ả";  // 8001 bytes, one line
  std::string tail = worker_log_tail(wide);
  EXPECT_EQ(tail.size(), 7998u);
  EXPECT_EQ(tail, wide.substr(3));
  std::string exact(8000, 'x');
  EXPECT_EQ(worker_log_tail(exact), exact);
  EXPECT_EQ(worker_log_tail("y" + exact), exact);
}

TEST(FeedbackContext, ReadsTheWorkerLogOrAnswersAnEmptyTail) {
  testing::StateFixture fixture;
  EXPECT_EQ(feedback_context_json(collect_feedback_context(*fixture)),
            std::string(R"({"appVersion":")") + kAppVersion + R"(","os":"linux","workerLogTail":""})");
  std::filesystem::create_directories(fixture->app_data_dir / "logs");
  std::ofstream(fixture->app_data_dir / "logs" / "worker.log") << "one\ntwo\n";
  EXPECT_EQ(collect_feedback_context(*fixture).worker_log_tail, "one\ntwo");
}

TEST(FeedbackContext, ReadsOnlyTheLogsEndAndRedactsSecrets) {
  testing::StateFixture fixture;
  fixture->worker_token = "tok-1234567890abcdef";
  **fixture->api_key.lock("") = "key-abcdefghijklmnop";
  std::filesystem::create_directories(fixture->app_data_dir / "logs");
  // Bytes that are not UTF-8 far before the end do not empty the tail: only the end of the log is read.
  std::string log = "\xff\xfe broken start\n" + std::string(200'000, 'a') + "\n";
  log += "[1] [zodedaz] worker started with token tok-1234567890abcdef\n";
  log += "GET /x x-api-key=key-abcdefghijklmnop proxy http://bob:s3cret@proxy.local:8080/ ok\n";
  log += "Authorization: Bearer eyJhbGciOi.x.y done\nSet-Cookie: zsid=abc; Path=/\ncookie: a=1; b=2\n";
  log += "plain //host/path and user@example.com stay\n";
  std::ofstream(fixture->app_data_dir / "logs" / "worker.log", std::ios::binary) << log;
  auto tail = collect_feedback_context(*fixture).worker_log_tail;
  EXPECT_EQ(tail.substr(tail.find("[1]")),
            "[1] [zodedaz] worker started with token [redacted]\n"
            "GET /x x-api-key=[redacted] proxy http://[redacted]@proxy.local:8080/ ok\n"
            "Authorization: Bearer [redacted] done\nSet-Cookie: [redacted]\ncookie: [redacted]\n"
            "plain //host/path and user@example.com stay");
  EXPECT_EQ(tail.size(), kFeedbackLogBytes);
}

TEST(Screenshot, SizeBoundaryAndBase64) {
  testing::StateFixture fixture;
  auto file = fixture->app_data_dir / "shot.png";
  const std::string png_start("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  std::ofstream(file, std::ios::binary) << png_start << std::string(kScreenshotMaxBytes - png_start.size(), '\0');
  grant_dialog_path(file);
  grant_dialog_path(fixture->app_data_dir / "none.png");
  auto read = read_screenshot_base64(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), (kScreenshotMaxBytes + 2) / 3 * 4);
  std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
  EXPECT_EQ(read_screenshot_base64(file).error(), "Ảnh vượt quá 2MB");
  EXPECT_EQ(read_screenshot_base64(fixture->app_data_dir / "none.png").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read_screenshot_base64(fixture->app_data_dir / "other.png").error(),
            "The path was not chosen in a dialog: " + (fixture->app_data_dir / "other.png").string());

  // A granted path that is not an image (a key file renamed .png, say) is not read out.
  auto text = fixture->app_data_dir / "id_rsa.png";
  std::ofstream(text) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  grant_dialog_path(text);
  EXPECT_EQ(read_screenshot_base64(text).error(), "The file is not an image: " + text.string());
  auto jpeg = fixture->app_data_dir / "a.jpg";
  std::ofstream(jpeg, std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(20, 'j');
  grant_dialog_path(jpeg);
  EXPECT_TRUE(read_screenshot_base64(jpeg));
  grant_dialog_path(fixture->app_data_dir);
  EXPECT_EQ(read_screenshot_base64(fixture->app_data_dir).error(), "Is a directory (os error 21)");

  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace corvane
