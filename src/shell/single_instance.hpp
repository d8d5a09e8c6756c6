#pragma once
// One running instance per user: a lock file held for the process's life and a Unix socket on which later starts
// hand over their command line. A hand-over counts once the running instance's main loop has taken it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// The command line of a later start: its arguments (program path first) and its working folder.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// A received hand-over, open until it is confirmed (or dropped unconfirmed). Move-only.
class HandOver {
 public:
  explicit HandOver(int fd) : fd_(fd) {}
  HandOver(HandOver&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HandOver& operator=(HandOver&&) = delete;
  HandOver(const HandOver&) = delete;
  ~HandOver();
  // Tells the later start that its command line was taken.
  void confirm();

 private:
  int fd_;
};

// How long a later start waits for the running instance to confirm.
inline constexpr std::chrono::seconds kHandOverPatience{5};

class SingleInstance {
 public:
  // forwarded: the running instance confirmed; unresponsive: it holds the lock but did not confirm in time.
  enum class Role { primary, forwarded, unresponsive };

  struct Acquired {
    Role role;
    std::unique_ptr<SingleInstance> instance;  // primary only
    pid_t holder = 0;                          // the running instance's process id, when it named one
    std::string detail;                        // unresponsive only: what went wrong
  };

  // Any thread; blocks up to `patience` after the hand-over was sent (plus a few seconds to reach a listener that is
  // still starting). Takes the lock `<lock_dir>/<identifier>.lock` (the folder made 0700 when missing) and writes
  // into it the path of the socket, `<socket_dir>/<identifier>.sock`, and this process's id; when another process
  // holds the lock, hands `launch` to that process over the socket path its lock file names (so two starts with
  // different socket folders still meet) and answers Role::forwarded once it confirms.
  static Result<Acquired> acquire(const std::filesystem::path& lock_dir, const std::filesystem::path& socket_dir,
                                  const std::string& identifier, const SecondLaunch& launch,
                                  std::chrono::milliseconds patience = kHandOverPatience);

  // Any thread. Accepts hand-overs on a thread of its own; `on_launch` runs on that thread, once per later start,
  // and passes the hand-over on to whoever confirms it (the main loop).
  Status listen(std::function<void(SecondLaunch, HandOver)> on_launch);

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
