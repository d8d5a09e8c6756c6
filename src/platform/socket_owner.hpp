#pragma once
// Who holds the TCP listener on a port, read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace corvane::platform {

// Any thread. The parent pid in an open /proc/<pid>/stat (read from its start), or -1 when the process is a zombie or
// has ended since the file was opened.
pid_t live_parent_in(int stat_fd);

// Any thread; reads /proc. `root` and every live process below it (children, their children, ...).
std::set<pid_t> process_tree(pid_t root);

// Any thread; reads /proc. True when at least one TCP socket (IPv4 or IPv6, any address) listens on `port` and
// every such socket is held open by `root` or one of its descendants. A listener of another user, whose
// descriptors cannot be seen, never counts as held.
bool port_listeners_held_by(std::uint16_t port, pid_t root);

}  // namespace corvane::platform
