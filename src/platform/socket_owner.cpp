#include "platform/socket_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

constexpr std::string_view kListenState = "0A";

bool all_digits(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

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

// Socket inodes listening on `port` in one /proc/net table.
void listening_inodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned local_port = 0;
    const auto* first = local.data() + colon + 1;
    const auto* last = local.data() + local.size();
    if (std::from_chars(first, last, local_port, 16).ec != std::errc{} || local_port != port) continue;
    inodes.insert(inode);
  }
}

void socket_inodes_of(pid_t pid, std::set<unsigned long>& inodes) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : numeric_entries(folder)) {
    char target[64];
    const auto got = ::readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
    if (got <= 0) continue;
    std::string_view link(target, static_cast<std::size_t>(got));
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
    link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    unsigned long inode = 0;
    if (std::from_chars(link.data(), link.data() + link.size(), inode).ec == std::errc{}) inodes.insert(inode);
  }
}

}  // namespace

pid_t live_parent_in(int stat_fd) {
  char buffer[1024];
  const auto got = ::pread(stat_fd, buffer, sizeof buffer - 1, 0);
  if (got <= 0) return -1;
  const std::string_view stat(buffer, static_cast<std::size_t>(got));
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
    if (!tree.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return tree;
}

bool port_listeners_held_by(std::uint16_t port, pid_t root) {
  std::set<unsigned long> listeners;
  listening_inodes("/proc/net/tcp", port, listeners);
  listening_inodes("/proc/net/tcp6", port, listeners);
  if (listeners.empty()) return false;
  std::set<unsigned long> held;
  for (const pid_t pid : process_tree(root)) socket_inodes_of(pid, held);
  for (const auto inode : listeners) {
    if (!held.contains(inode)) return false;
  }
  return true;
}

}  // namespace corvane::platform
