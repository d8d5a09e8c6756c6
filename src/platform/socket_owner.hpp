#pragma once
// Who holds the TCP listener on a port, read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Any thread. The parent pid in an open /proc/<pid>/stat (read from its start), or -1 when the process is a zombie or
// has ended since the file was opened.
pid_t live_parent_in(int stat_fd);

// Any thread; reads /proc. `root` and every live process below it (children, their children, ...).
std::set<pid_t> process_tree(pid_t root);

// A TCP socket in the listening state.
struct TcpListener {
  unsigned long inode = 0;
  uid_t uid = 0;
};

// Any thread; asks the kernel's socket diagnostics (netlink) at most once per address family, which reads only the
// listening sockets, cheaper than /proc/net/tcp. The listeners a connection to the numeric address
// `ip` (IPv4 or IPv6 text) and `port` reaches, as the kernel picks them: sockets bound to that address (an IPv4
// socket before an IPv6 one bound to the mapped address), else those bound to a wildcard address covering it. Empty
// when none listens or `ip` is not a numeric address. Several only for a shared (reuse-port) group.
std::vector<TcpListener> listeners_for(std::string_view ip, std::uint16_t port);

// Any thread; reads /proc. True when `root` or a live process below it holds the socket `inode` open. Looks first at
// the processes in `known` and, when the inode is not there, at the tree (through /proc/<pid>/task/<tid>/children
// where the kernel offers it, else through the parent links of every process); `known` becomes the tree seen.
bool tree_holds_socket(pid_t root, unsigned long inode, std::vector<pid_t>& known);

// Whether the listener that connections to an address reach belongs to one process tree. A listener found held is
// remembered by its socket inode, so while it stays the same a check reads no process's descriptors, only one or two
// netlink dumps of the listening sockets; another listener on the address is looked up again, and one of another
// user never counts as held.
class ListenerOwnerCheck {
 public:
  explicit ListenerOwnerCheck(pid_t root) : root_(root) {}
  ListenerOwnerCheck(const ListenerOwnerCheck&) = delete;
  ListenerOwnerCheck& operator=(const ListenerOwnerCheck&) = delete;

  // Any thread; serialised. True when at least one listener reaches `ip`:`port` and each is held by the tree.
  bool holds(std::string_view ip, std::uint16_t port);

 private:
  pid_t root_;
  std::mutex mutex_;
  std::vector<unsigned long> held_;  // listener inodes found held by the tree
  std::vector<pid_t> known_;         // the tree as last seen
};

}  // namespace corvane::platform
