#pragma once
// One running instance per user: a lock file held for the process's life and a Unix socket on which later starts
// hand over their command line.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// The command line of a later start: its arguments (program path first) and its working folder.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { primary, forwarded };

  // Any thread; blocks up to a few seconds. Takes the lock `<lock_dir>/<identifier>.lock` (the folder made 0700
  // when missing) and writes into it the path of the socket, `<socket_dir>/<identifier>.sock`; when another
  // process holds the lock, hands `launch` to that process over the socket path its lock file names (so two
  // starts with different socket folders still meet) and answers Role::forwarded.
  static Result<std::pair<Role, std::unique_ptr<SingleInstance>>> acquire(const std::filesystem::path& lock_dir,
                                                                          const std::filesystem::path& socket_dir,
                                                                          const std::string& identifier,
                                                                          const SecondLaunch& launch);

  // Any thread. Accepts hand-overs on a thread of its own; `on_launch` runs on that thread, once per later start.
  Status listen(std::function<void(SecondLaunch)> on_launch);

  // Any thread. Closes the socket and gives up the lock (before a restart, and at exit).
  void release();

  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, std::filesystem::path socket_path);
  int lock_fd_;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// Any thread. The folder of the socket: $XDG_RUNTIME_DIR, else `fallback`.
std::filesystem::path single_instance_dir(const std::filesystem::path& fallback);

}  // namespace corvane
