// Restarting starts the running executable, also when the program was started by a bare name from PATH.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/file_text.hpp"

#ifndef SELF_RESTART_PROBE
#error "SELF_RESTART_PROBE names the helper's path"
#endif

namespace {

TEST(SelfRestart, StartedByNameFromPathRestartsTheRunningExecutable) {
  namespace fs = std::filesystem;
  fs::path probe(SELF_RESTART_PROBE);
  fs::path dir = fs::temp_directory_path() / ("self-restart-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path mark = dir / "mark";
  // A working folder without the program in it, and PATH naming only the probe's folder.
  std::string path_env = "PATH=" + probe.parent_path().string();
  char* env[] = {path_env.data(), nullptr};
  std::string name = probe.filename().string(), mark_arg = mark.string();
  char* args[] = {name.data(), mark_arg.data(), nullptr};
  auto cwd = fs::current_path();
  fs::current_path(dir);
  // posix_spawnp searches the caller's PATH.
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  ::setenv("PATH", probe.parent_path().c_str(), 1);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, args, env);
  ::setenv("PATH", saved_path.c_str(), 1);
  fs::current_path(cwd);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = corvane::testing::read_text(mark);
    if (!seen.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, name);  // argv[0] kept as given
  fs::remove_all(dir);
}

}  // namespace
