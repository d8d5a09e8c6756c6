#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.hpp"
#include "worker/worker_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Starts the helper over `entry` and answers it with the worker pid it printed (-1 when it got none).
std::pair<platform::ChildProcess, pid_t> start_app(const testing::ScratchDir& scratch,
                                                   const std::filesystem::path& entry) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {platform::ChildProcess(), -1};
  platform::SpawnOptions app;
  app.program = CORVANE_APP_DEATH_HELPER;
  app.args = {scratch.path().string(), entry.string()};
  app.environment = {{"STANDIN_NO_PARENT_TIE", "1"}, {"HOME", scratch.path().string()}};
  app.stdout_to = platform::ChildOutput::to_fd(pipe_fds[1]);
  auto helper = platform::spawn_process(app);
  ::close(pipe_fds[1]);
  if (!helper) {
    ::close(pipe_fds[0]);
    return {platform::ChildProcess(), -1};
  }
  std::string line;
  char byte;
  while (::read(pipe_fds[0], &byte, 1) == 1 && byte != '\n') line += byte;
  ::close(pipe_fds[0]);
  return {std::move(*helper), line.empty() ? -1 : std::stoi(line)};
}

TEST(WorkerLifetime, WhatTheWorkerStartedDiesWhenTheAppIsKilled) {
  testing::ScratchDir scratch;
  auto [helper, keeper] = start_app(scratch, testing::entry_with_sleepers(scratch.path()));
  ASSERT_GT(keeper, 0) << "the helper did not get a healthy worker";
  const pid_t worker = testing::read_pid(scratch.path() / "worker.pid");
  const pid_t in_group = testing::read_pid(scratch.path() / "in_group.pid");
  const pid_t own_session = testing::read_pid(scratch.path() / "own_session.pid");
  ASSERT_GT(in_group, 0);
  ASSERT_GT(own_session, 0);
  ASSERT_FALSE(testing::process_gone(own_session));

  ::kill(helper.pid(), SIGKILL);
  helper.wait();
  for (const pid_t pid : {keeper, worker, in_group, own_session}) {
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(pid); }, 10s)) << pid;
  }
}

TEST(WorkerLifetime, WorkerDiesWhenTheAppIsKilled) {
  testing::ScratchDir scratch;
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  platform::SpawnOptions app;
  app.program = CORVANE_APP_DEATH_HELPER;
  app.args = {scratch.path().string(), testing::standin_worker().string()};
  // The stand-in's own tie to its parent is switched off: only the launch's tie may end it.
  app.environment = {{"STANDIN_NO_PARENT_TIE", "1"}, {"HOME", scratch.path().string()}};
  app.stdout_to = platform::ChildOutput::to_fd(pipe_fds[1]);
  auto helper = platform::spawn_process(app);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(helper) << helper.error();

  std::string line;
  char byte;
  while (::read(pipe_fds[0], &byte, 1) == 1 && byte != '\n') line += byte;
  ::close(pipe_fds[0]);
  ASSERT_FALSE(line.empty()) << "the helper did not get a healthy worker";
  const pid_t worker = std::stoi(line);
  // The helper prints once its launching thread is released: a signal tied to that thread was sent by then, and
  // would show as pending or have ended the worker.
  ASSERT_FALSE(testing::process_gone(worker)) << "the worker must outlive the thread that launched it";
  const std::string status = testing::read_text("/proc/" + std::to_string(worker) + "/status");
  for (const char* pending : {"\nSigPnd:\t0000000000000000\n", "\nShdPnd:\t0000000000000000\n"}) {
    EXPECT_NE(status.find(pending), std::string::npos) << "a signal is pending for the worker:\n" << status;
  }

  ::kill(helper->pid(), SIGKILL);
  helper->wait();
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(worker); }, 10s));
}

}  // namespace
}  // namespace corvane
