#include "platform/socket_owner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {
namespace {

pid_t paused_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  return child;
}

// A process that ends while the scan reads its /proc files is gone, not an exception: the scan runs in the worker's
// health check, which answered 500 when a process of the machine ended at the wrong moment.
TEST(SocketOwner, AProcessThatEndsAfterItsStatIsOpenedCountsAsGone) {
  const pid_t child = paused_child();
  ASSERT_GT(child, 0);
  const int fd = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(live_parent_in(fd), ::getpid());
  ::kill(child, SIGKILL);
  for (int i = 0; i < 200 && live_parent_in(fd) != -1; ++i) ::usleep(5000);  // a zombie, not yet reaped
  EXPECT_EQ(live_parent_in(fd), -1);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(live_parent_in(fd), -1);  // reaped: reading the open file fails with ESRCH
  ::close(fd);
}

TEST(SocketOwner, AChildIsInTheTreeUntilItEnds) {
  const pid_t child = paused_child();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_tree(::getpid()).contains(child));
  EXPECT_TRUE(process_tree(child).contains(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_tree(::getpid()).contains(child));
  EXPECT_TRUE(process_tree(child).empty());
}

}  // namespace
}  // namespace corvane::platform
