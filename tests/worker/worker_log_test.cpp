// The worker log's bound: past its size the log is moved to "worker.log.1" and started afresh, by the app's writes.

#include "worker/worker_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "state/temp_dir.hpp"
#include "support/file_text.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string last_line(const fs::path& file) {
  auto lines = lines_of(read_text(file));
  return lines.empty() ? std::string() : lines.back();
}

TEST(WorkerLog, StaysUnderItsBoundAfterAHundredThousandGatewayLines) {
  testing::TempDir dir;
  const fs::path log = worker_log_path(dir.path());
  const fs::path previous = log.string() + ".1";
  // A log already near its bound: the worker's output of a long session.
  {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, kWorkerLogMode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kWorkerLogMaxBytes - 100)), 0);
    ::close(fd);
  }
  // The lines the guard writes for every gateway request.
  for (int i = 0; i < 100'000; ++i) {
    append_worker_log_at(
        log, "worker healthy at http://127.0.0.1:38" + std::to_string(10 + i % 90) + " #" + std::to_string(i));
  }
  EXPECT_LE(fs::file_size(log), kWorkerLogMaxBytes);
  EXPECT_LE(fs::file_size(previous), kWorkerLogMaxBytes);
  EXPECT_FALSE(fs::exists(log.string() + ".2"));
  // The one earlier file holds the old output and the first lines; the current one the latest, last line last, so
  // a tail read from its end (the feedback form) gets the newest lines.
  EXPECT_EQ(read_text(previous).substr(0, 4), std::string(4, '\0'));
  EXPECT_TRUE(last_line(previous).ends_with("] [zodedaz] worker healthy at http://127.0.0.1:3810 #0"))
      << last_line(previous);
  EXPECT_TRUE(last_line(log).ends_with(" #99999")) << last_line(log);
  EXPECT_TRUE(lines_of(read_text(log)).front().ends_with(" #1"));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WorkerLog, RotatesOnceAtItsBoundAndWritesALongLineWhole) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "worker.log";
  const fs::path previous = dir.path() / "worker.log.1";
  constexpr std::uintmax_t bound = 200;
  append_worker_log_at(log, std::string(300, 'x'), bound);  // longer than the bound, into an empty log: kept whole
  EXPECT_GT(fs::file_size(log), bound);
  EXPECT_FALSE(fs::exists(previous));
  append_worker_log_at(log, "next", bound);
  EXPECT_TRUE(last_line(previous).ends_with("] [zodedaz] " + std::string(300, 'x')));
  EXPECT_TRUE(last_line(log).ends_with("] [zodedaz] next"));
  for (int i = 0; i < 40; ++i) append_worker_log_at(log, "line " + std::to_string(i), bound);
  EXPECT_LE(fs::file_size(log), bound);
  EXPECT_LE(fs::file_size(previous), bound);
  EXPECT_TRUE(last_line(log).ends_with("line 39"));

  // The worker's descriptors are opened the same way: a full log is moved first.
  std::ofstream(log, std::ios::app) << std::string(bound, 'w');
  int fd = open_worker_log(log, 0, bound);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_EQ(read_text(previous).back(), 'w');
}

// A writer whose line goes to the file just moved still writes it there, whole. The bound allows that many lines over.
TEST(WorkerLog, WritersOnManyThreadsKeepTheirLinesWholeAndInOrder) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "worker.log";
  constexpr std::uintmax_t bound = 16 * 1024;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        append_worker_log_at(log, "writer " + std::to_string(t) + " line " + std::to_string(i), bound);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const fs::path previous = log.string() + ".1";
  EXPECT_LE(fs::file_size(log), bound);
  EXPECT_LE(fs::file_size(previous), bound + kThreads * 64);
  EXPECT_FALSE(fs::exists(log.string() + ".2"));
  const std::regex whole(R"(\[\d+\] \[zodedaz\] writer (\d) line (\d+))");
  std::vector<int> last_seen(kThreads, -1);
  // Oldest first: every line whole, each writer's lines in their order.
  for (const fs::path& file : {previous, log}) {
    for (const auto& line : lines_of(read_text(file))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      const int t = std::stoi(m[1]);
      const int i = std::stoi(m[2]);
      EXPECT_GT(i, last_seen[t]) << line;
      last_seen[t] = i;
    }
  }
}

}  // namespace
}  // namespace corvane
