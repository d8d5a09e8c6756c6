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
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(testing::process_gone(worker)) << "the worker must outlive the thread that launched it";

  ::kill(helper->pid(), SIGKILL);
  helper->wait();
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(worker); }, 10s));
}

}  // namespace
}  // namespace corvane
