#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/foreign_listener.hpp"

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

// A listener of this process on 127.0.0.1 and a free port (`port`, bound beside its reservation, or one the system
// picks); closed at scope end.
struct OwnListener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit OwnListener(std::uint16_t wanted = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~OwnListener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  unsigned long inode() const {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
  }
};

// Another user's listeners on other addresses of the port are not the listener a connection to 127.0.0.1 reaches,
// so they leave the owner unchanged; the covering wildcard listener is.
TEST(ListenerOwner, OnlyTheListenerTheAddressReachesCounts) {
  // The port stays this test's on every address it binds below, whatever runs beside it.
  testing::PortReservation reserved;
  ASSERT_GT(reserved.port(), 0);
  OwnListener own(reserved.port());
  ASSERT_EQ(own.port, reserved.port());
  ListenerOwnerCheck check(::getpid());
  EXPECT_TRUE(check.holds("127.0.0.1", own.port));

  {
    testing::ForeignListener second_loopback("127.0.0.2", own.port);
    testing::ForeignListener six("::1", own.port);
    ASSERT_TRUE(second_loopback.bound());
    ASSERT_TRUE(six.bound());
    EXPECT_TRUE(second_loopback.as_other_user());
    EXPECT_TRUE(check.holds("127.0.0.1", own.port));
    EXPECT_TRUE(check.holds("::ffff:127.0.0.1", own.port));
    EXPECT_FALSE(check.holds("127.0.0.2", own.port));
    EXPECT_FALSE(check.holds("::1", own.port));
    const auto reached = listeners_for("127.0.0.1", own.port);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].inode, own.inode());
    EXPECT_EQ(reached[0].uid, ::geteuid());
  }

  const std::uint16_t port = own.port;
  own.close();
  EXPECT_TRUE(listeners_for("127.0.0.1", port).empty());
  EXPECT_FALSE(check.holds("127.0.0.1", port));
  testing::ForeignListener wildcard("0.0.0.0", port);
  ASSERT_TRUE(wildcard.bound());
  ASSERT_EQ(listeners_for("127.0.0.1", port).size(), 1u);
  EXPECT_NE(listeners_for("127.0.0.1", port)[0].uid, ::geteuid());
  EXPECT_FALSE(check.holds("127.0.0.1", port));
  EXPECT_TRUE(listeners_for("no such host", port).empty());
}

// A listener held by a child counts for the parent's tree, not for a process outside it, and no longer once the
// child has ended.
TEST(ListenerOwner, TheTreeBelowTheRootHoldsTheListener) {
  OwnListener own;
  ASSERT_GT(own.port, 0);
  const pid_t holder = paused_child();  // inherits the listener
  ASSERT_GT(holder, 0);
  own.close();
  const pid_t outsider = paused_child();  // forked after the close: holds nothing
  ASSERT_GT(outsider, 0);

  ListenerOwnerCheck tree(::getpid());
  ListenerOwnerCheck held_by_holder(holder);
  ListenerOwnerCheck held_by_outsider(outsider);
  EXPECT_TRUE(tree.holds("127.0.0.1", own.port));
  EXPECT_TRUE(held_by_holder.holds("127.0.0.1", own.port));
  EXPECT_FALSE(held_by_outsider.holds("127.0.0.1", own.port));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(tree.holds("127.0.0.1", own.port));
  ::kill(outsider, SIGKILL);
  ::waitpid(outsider, nullptr, 0);
}

}  // namespace
}  // namespace corvane::platform
