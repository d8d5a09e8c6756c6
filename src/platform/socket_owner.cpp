/*
 * Finds which sockets listen for an address and whether a process tree holds them. The address
 * becomes an ordered list of bindings that could accept it, a netlink dump gives the listening
 * sockets on the port, and the first binding with a match supplies inodes and user ids. An inode
 * is then sought among the /proc/<pid>/fd links of the tree's processes. ListenerOwnerCheck joins
 * both halves and keeps the inodes and pids of earlier checks under its mutex, so repeated checks
 * can skip the descriptor search. Processes may end during a walk, so unreadable /proc entries are
 * passed over.
 */
#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

constexpr std::uint8_t kTcpListen = 10;  // TCP_LISTEN of the kernel's socket states

bool all_digits(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Names made of digits alone: pids in /proc, thread ids in a task folder, descriptors in an fd
// folder. A folder that cannot be opened, as when its process has ended, gives an empty list.
std::vector<std::string> numeric_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (all_digits(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// The parent pid from /proc/<pid>/stat, or -1; zombies and processes that end meanwhile count as gone.
pid_t live_parent_of(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const pid_t parent = live_parent_in(fd);
  ::close(fd);
  return parent;
}

// A socket's descriptor link reads like "socket:[48213]", and the number between the brackets,
// here 48213, is the inode. Links to anything else and descriptors closed meanwhile are skipped.
// Inodes are added to what the set already holds.
void socket_inodes_of(pid_t pid, std::set<unsigned long>& inodes) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : numeric_entries(folder)) {
    char target[64];
    // readlink writes no terminator, so the view below takes its length from the return value.
    const auto got = ::readlink(fmt::format("{}/{}", folder, fd).c_str(), target, sizeof target - 1);
    if (got <= 0) continue;
    std::string_view link(target, static_cast<std::size_t>(got));
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
    link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    unsigned long inode = 0;
    if (std::from_chars(link.data(), link.data() + link.size(), inode).ec == std::errc{}) inodes.insert(inode);
  }
}

// The whole of a /proc file; empty when it cannot be read.
std::string read_proc_file(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    // NOLINTNEXTLINE(clang-analyzer-unix.BlockInCriticalSection): a /proc file answers at once, it waits on nothing
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The next space-separated field of `rest`, which moves past it.
std::string_view next_field(std::string_view& rest) {
  const auto first = rest.find_first_not_of(' ');
  // An empty field means that nothing but spaces was left; callers end their loop on it.
  if (first == std::string_view::npos) return rest = {}, std::string_view{};
  rest.remove_prefix(first);
  const auto end = std::min(rest.find(' '), rest.size());
  const auto field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

// An address as the kernel gives it: the bytes of the address in four 32-bit words (one for IPv4).
struct ProcAddress {
  // IPv4 fills the first word alone. The others must stay zero, because the defaulted comparison
  // covers all four.
  std::array<std::uint32_t, 4> words{};
  bool six = false;
  bool operator==(const ProcAddress&) const = default;
};

struct ListenRow {
  ProcAddress address;
  TcpListener listener;
};

// The listening TCP sockets of one family on `port`, from the kernel's socket diagnostics (netlink), which walks
// only the listening table; false when the dump cannot be had.
bool listen_rows(int family, std::uint16_t port, std::vector<ListenRow>& rows) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask of states, so 1 << 10 asks for listening sockets alone.
  message.request.idiag_states = 1u << kTcpListen;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Set only by the closing NLMSG_DONE. After a failure the result is false, though `rows` may
  // already hold entries from earlier messages.
  bool complete = false;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[16384];
    while (!complete) {
      const auto got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      auto left = static_cast<unsigned>(got);
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_DONE) {
          complete = true;
          break;
        }
        if (header->nlmsg_type == NLMSG_ERROR) break;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The request selects by state and not by port, so the port is compared here; the kernel
        // gives it in network byte order.
        if (diag->idiag_state != kTcpListen || ntohs(diag->id.idiag_sport) != port) continue;
        ListenRow row;
        row.address.six = family == AF_INET6;
        // The address bytes are copied unswapped, in the same network order that inet_pton writes,
        // so both sides compare directly.
        std::memcpy(row.address.words.data(), diag->id.idiag_src, row.address.six ? 16 : 4);
        row.listener.inode = diag->idiag_inode;
        row.listener.uid = diag->idiag_uid;
        rows.push_back(row);
      }
      // NLMSG_NEXT takes each message's length off `left`, so a datagram walked to its end leaves
      // 0 and the next one is read. A remainder means the walk stopped at an error or a malformed
      // message, and the dump is given up.
      if (left != 0 && !complete) break;
    }
  }
  ::close(fd);
  return complete;
}

ProcAddress v4_address(const in_addr& address) {
  ProcAddress out;
  std::memcpy(&out.words[0], &address, 4);
  return out;
}

ProcAddress v6_address(const in6_addr& address) {
  ProcAddress out;
  out.six = true;
  std::memcpy(out.words.data(), &address, 16);
  return out;
}

// The addresses that can take a connection to `ip`, most specific first, as the kernel tries them.
std::vector<ProcAddress> covering_addresses(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return {v6_address(v6), v6_address(in6addr_any)};
    std::memcpy(&v4, &v6.s6_addr[12], 4);
  } else if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) {
    return {};
  }
  // Builds ::ffff:a.b.c.d, the form under which an IPv6 socket can be bound to an IPv4 address.
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &v4, 4);
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  return {v4_address(v4), v6_address(mapped), v4_address(any), v6_address(in6addr_any)};
}

// True when the kernel keeps /proc/<pid>/task/<tid>/children lists.
bool kernel_lists_children() {
  // Probed once per process on the calling thread's own list; the answer is kept for later calls.
  static const bool lists = [] {
    const std::string self = "/proc/self/task/" + std::to_string(::gettid()) + "/children";
    return ::access(self.c_str(), R_OK) == 0;
  }();
  return lists;
}

// Children of `pid` from its threads' children lists.
void listed_children(pid_t pid, std::vector<pid_t>& children) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : numeric_entries(tasks)) {
    const std::string text = read_proc_file(fmt::format("{}/{}/children", tasks, task).c_str());
    std::string_view rest(text);
    for (auto field = next_field(rest); !field.empty(); field = next_field(rest)) {
      pid_t child = 0;
      if (std::from_chars(field.data(), field.data() + field.size(), child).ec == std::errc{})
        children.push_back(child);
    }
  }
}

// `root` and its live descendants: from the children lists, or from every process's parent when there are none.
std::vector<pid_t> tree_of(pid_t root) {
  // process_tree reads the stat file of every process, while the walk below opens only those of
  // the tree.
  if (!kernel_lists_children()) {
    const auto all = process_tree(root);
    return {all.begin(), all.end()};
  }
  std::vector<pid_t> tree;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    // A pid may be queued twice if the lists change during the walk, so those already taken are
    // skipped. A root that has ended fails the liveness test, which leaves the tree empty.
    if (std::find(tree.begin(), tree.end(), pid) != tree.end() || live_parent_of(std::to_string(pid)) < 0) continue;
    tree.push_back(pid);
    listed_children(pid, pending);
  }
  return tree;
}

bool holds_inode(pid_t pid, unsigned long inode) {
  std::set<unsigned long> inodes;
  socket_inodes_of(pid, inodes);
  return inodes.contains(inode);
}

}  // namespace

pid_t live_parent_in(int stat_fd) {
  char buffer[1024];
  // Reading at offset 0 leaves the file position alone, so one open descriptor can be asked again
  // and again.
  const auto got = ::pread(stat_fd, buffer, sizeof buffer - 1, 0);
  if (got <= 0) return -1;
  const std::string_view stat(buffer, static_cast<std::size_t>(got));
  // The line looks like "812 (my prog) S 640 ...". The name in parentheses may itself hold spaces
  // and ')', so fields are counted from the last ')': the state is two characters after it and the
  // parent pid starts four after it.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return -1;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return -1;
  auto fields = stat.substr(close + 4);
  pid_t parent = -1;
  if (std::from_chars(fields.data(), fields.data() + fields.size(), parent).ec != std::errc{}) return -1;
  return parent;
}

std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree;
  if (root <= 0) return tree;
  // Maps a parent to its children. One pass over /proc collects the links, and the walk below then
  // needs no further reads.
  std::multimap<pid_t, pid_t> children;
  bool root_alive = false;
  for (const auto& name : numeric_entries("/proc")) {
    const pid_t parent = live_parent_of(name);
    if (parent < 0) continue;
    const pid_t pid = std::stoi(name);
    if (pid == root) root_alive = true;
    children.emplace(parent, pid);
  }
  if (!root_alive) return tree;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    // The entries are read at different moments and pids can be reused, so the links might form a
    // loop; a pid already inserted is not expanded again.
    if (!tree.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return tree;
}

namespace {

// The rows bound to the first of `candidates` that has any.
std::vector<TcpListener> first_bound(const std::vector<ProcAddress>& candidates, const std::vector<ListenRow>& rows) {
  for (const auto& address : candidates) {
    std::vector<TcpListener> found;
    for (const auto& row : rows) {
      if (row.address == address) found.push_back(row.listener);
    }
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

std::vector<TcpListener> listeners_for(std::string_view ip, std::uint16_t port) {
  const auto candidates = covering_addresses(ip);
  if (candidates.empty()) return {};
  std::vector<ListenRow> rows;
  // A native IPv6 address skips the IPv4 dump, since no IPv4 socket can take its connections.
  if (!candidates.front().six) {
    if (!listen_rows(AF_INET, port, rows)) return {};
    // An IPv4 socket bound to the address comes before any other: no need to ask for the IPv6 ones.
    if (auto exact = first_bound({candidates.front()}, rows); !exact.empty()) return exact;
  }
  // Without IPv6 there is no IPv6 listener.
  (void)listen_rows(AF_INET6, port, rows);
  return first_bound(candidates, rows);
}

bool tree_holds_socket(pid_t root, unsigned long inode, std::vector<pid_t>& known) {
  if (root <= 0) return false;
  for (const pid_t pid : known) {
    if (live_parent_of(std::to_string(pid)) >= 0 && holds_inode(pid, inode)) return true;
  }
  const auto tree = tree_of(root);
  bool held = false;
  for (const pid_t pid : tree) {
    // Processes in `known` were searched above, so only newly seen ones have their descriptors
    // read.
    if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
    if (holds_inode(pid, inode)) {
      held = true;
      break;
    }
  }
  // Replaced whether or not the inode was found, so processes that have ended drop out and new
  // ones are tried first next time.
  known = tree;
  return held;
}

bool ListenerOwnerCheck::holds(std::string_view ip, std::uint16_t port) {
  const auto listeners = listeners_for(ip, port);
  if (listeners.empty()) return false;
  const uid_t self = ::geteuid();
  // Taken after the netlink dump but held through the /proc search, because tree_holds_socket
  // reads and rewrites known_.
  std::lock_guard<std::mutex> held(mutex_);
  // Collected apart from held_ and moved in only once every listener has passed; an early false
  // leaves the remembered inodes unchanged. On success, inodes no longer listening are forgotten.
  std::vector<unsigned long> now;
  for (const auto& listener : listeners) {
    if (listener.uid != self) return false;
    const bool seen = std::find(held_.begin(), held_.end(), listener.inode) != held_.end();
    if (!seen && !tree_holds_socket(root_, listener.inode, known_)) return false;
    now.push_back(listener.inode);
  }
  held_ = std::move(now);
  return true;
}

}  // namespace corvane::platform
