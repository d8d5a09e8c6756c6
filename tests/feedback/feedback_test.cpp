// The feedback dialog's log tail and screenshot limits.

#include "feedback/feedback.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
            R"({"appVersion":"0.3.5","os":"linux","workerLogTail":""})");
  std::filesystem::create_directories(fixture->app_data_dir / "logs");
  std::ofstream(fixture->app_data_dir / "logs" / "worker.log") << "one\ntwo\n";
  EXPECT_EQ(collect_feedback_context(*fixture).worker_log_tail, "one\ntwo");
}

TEST(Screenshot, SizeBoundaryAndBase64) {
  testing::StateFixture fixture;
  auto file = fixture->app_data_dir / "shot.png";
  std::ofstream(file, std::ios::binary) << std::string(kScreenshotMaxBytes, '\0');
  auto read = read_screenshot_base64(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), (kScreenshotMaxBytes + 2) / 3 * 4);
  std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
  EXPECT_EQ(read_screenshot_base64(file).error(), "Ảnh vượt quá 2MB");
  EXPECT_EQ(read_screenshot_base64(fixture->app_data_dir / "none.png").error(),
            "No such file or directory (os error 2)");

  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace corvane
