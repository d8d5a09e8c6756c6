#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", script};
  return options;
}

bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie left to a reaper that is not us counts as gone too.
  std::string stat;
  if (FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buffer[512] = {};
    std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    stat = buffer;
  }
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(Process, ChildGetsEnvironmentFolderOwnGroupAndNoStrayDescriptors) {
  ::setenv("PROCESS_TEST_KEEP", "inherited", 1);
  ::setenv("PROCESS_TEST_REPLACED", "old", 1);
  // Inheritable on purpose, and well above the descriptor ls opens for the listing (3 when the test starts with
  // only 0, 1 and 2 open), so the check below cannot mistake one for the other.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int stray = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(stray, 100);

  auto options = shell(
      "echo \"$PROCESS_TEST_KEEP $PROCESS_TEST_REPLACED $PROCESS_TEST_NEW\"; pwd; "
      "echo pgid=$(ps -o pgid= -p $$ | tr -d ' ') pid=$$; ls /proc/$$/fd | sort -n | tr '\\n' ' '");
  options.environment = {{"PROCESS_TEST_REPLACED", "new"}, {"PROCESS_TEST_NEW", "added"}};
  options.working_dir = fs::temp_directory_path();
  options.null_stdin = true;
  auto run = run_and_capture(options, 10s);
  ::close(stray);
  ASSERT_TRUE(run) << run.error();
  const auto& out = run->stdout_bytes;
  EXPECT_NE(out.find("inherited new added\n"), std::string::npos) << out;
  EXPECT_NE(out.find(fs::temp_directory_path().string() + "\n"), std::string::npos) << out;
  // The shell is its own group leader.
  const auto pgid_at = out.find("pgid=");
  const auto pid_at = out.find(" pid=");
  ASSERT_NE(pgid_at, std::string::npos);
  EXPECT_EQ(out.substr(pgid_at + 5, pid_at - pgid_at - 5), out.substr(pid_at + 5, out.find('\n', pid_at) - pid_at - 5));
  // Only 0, 1, 2 (and the descriptor ls itself opens for the listing) remain.
  const auto fds = out.substr(out.rfind('\n') + 1);
  EXPECT_EQ(fds.find(" " + std::to_string(stray) + " "), std::string::npos) << fds;
  EXPECT_EQ(run->exit_code, 0);
}

TEST(Process, StartFailuresAnswerTheSystemText) {
  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  auto first = spawn_process(missing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "No such file or directory");

  SpawnOptions bare;
  bare.program = "no-such-program-anywhere-on-path";
  ASSERT_FALSE(spawn_process(bare));

  const auto plain = fs::temp_directory_path() / "process_test_not_executable";
  std::fclose(std::fopen(plain.c_str(), "w"));
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  SpawnOptions refused;
  refused.program = plain.string();
  auto third = spawn_process(refused);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "Permission denied");
  fs::remove(plain);
}

TEST(Process, KillingTheGroupEndsGrandchildrenToo) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  auto options = shell("sleep 300 & echo $!; wait");
  options.stdout_to = ChildOutput::to_fd(pipe_fds[1]);
  auto child = spawn_process(options);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(child) << child.error();
  char buffer[32] = {};
  ASSERT_GT(::read(pipe_fds[0], buffer, sizeof buffer - 1), 0);
  ::close(pipe_fds[0]);
  const pid_t grandchild = std::atoi(buffer);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(child->has_exited());

  child->kill_group_and_wait();
  EXPECT_TRUE(child->has_exited());
  for (int i = 0; i < 200 && !gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(grandchild));
}

// Starting a child must not leave this process's memory copy-on-write: with a fork, each page written afterwards
// faults while the child, or a keeper forked from this process, still shares it.
TEST(Process, ARunningChildLeavesTheParentsPagesWritableInPlace) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the ThreadSanitizer build starts children on a copy of this process's memory";
#endif
  constexpr std::size_t kPages = 4096;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<char> memory(kPages * page, 1);  // written once: every page is this process's own
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "under the keeper" : "plain");
    auto options = shell("sleep 30");
    options.contain_descendants = kept;
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error();
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    for (std::size_t at = 0; at < memory.size(); at += page) memory[at] = 2;
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    EXPECT_FALSE(child->has_exited());
    child->kill_group_and_wait();
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 64) << "of " << kPages << " pages written";
  }
}

TEST(Process, CaptureReadsBothPipesWholeWithoutStalling) {
  // 1 MiB on stderr before anything on stdout: a reader that drains one pipe at a time would stall here.
  auto options = shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; printf '{\"ok\":true}'; exit 3");
  auto run = run_and_capture(options, 20s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stderr_bytes.size(), 1048576u);
  EXPECT_EQ(run->stdout_bytes, "{\"ok\":true}");
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->timed_out);
}

TEST(Process, CaptureKillsAChildThatOutlivesTheLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto run = run_and_capture(shell("echo partial; exec sleep 300"), 300ms);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->stdout_bytes, "partial\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(Process, ReleasedHandleLeavesTheProcessRunning) {
  pid_t pid;
  {
    auto child = spawn_process(shell("exec sleep 300"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_FALSE(gone(pid));
  ChildProcess again(pid);
  again.kill_group_and_wait();
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace corvane::platform
