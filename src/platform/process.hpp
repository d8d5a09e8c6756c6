#pragma once
// Child processes tied to the application's life: started from one long-lived launcher thread (sharing its memory
// until they exec, so nothing of this process is copied), each in its own process group, killed when the
// application dies, stopped by killing the whole group.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane::platform {

// Where a child's standard output or error goes.
struct ChildOutput {
  enum class Kind { inherit, discard, descriptor };
  Kind kind = Kind::inherit;
  int fd = -1;  // for Kind::descriptor; the caller keeps ownership

  static ChildOutput inherit() { return {}; }
  static ChildOutput discard() { return {Kind::discard, -1}; }
  static ChildOutput to_fd(int fd) { return {Kind::descriptor, fd}; }
};

struct SpawnOptions {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // argv[1..]
  // Set on top of the inherited environment, in this order; a variable of the same name is replaced.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path working_dir;  // empty: the application's own
  bool null_stdin = false;            // false: standard input is inherited
  ChildOutput stdout_to;
  ChildOutput stderr_to;
  // Runs the program under a small keeper process, the corvane-keeper program (the child this handle waits for;
  // looked for beside the application, then under lib/<identifier>, and by the build's own programs where the
  // build made it), that reaps orphans below it and, when the program ends, when it is stopped or when the
  // application dies, kills every process left below it, also those that left the process group. Its exit code is
  // the program's.
  bool contain_descendants = false;
};

// A started child. Moving transfers it; destroying it releases the handle without ending the process.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid, bool keeper = false) : pid_(pid), keeper_(keeper) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), keeper_(other.keeper_), reaped_(other.reaped_), status_(other.status_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    keeper_ = other.keeper_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Any thread. The process id of the program itself: for a child run under the keeper, the keeper's one child
  // (read from /proc), else pid(). pid() as well when the program has already ended.
  pid_t program_pid() const;

  // Any thread. True once the process has ended (it is then reaped); false while it runs or when asking fails.
  bool has_exited();

  // Any thread; blocks until the process has ended. Sends SIGKILL to its whole process group (also when the
  // process itself has already ended, so what is left of the group goes too), then waits for it; a keeper is
  // first asked to kill everything below it. Failures are ignored.
  void kill_group_and_wait();

  // Any thread; blocks. Waits for the end and answers the exit code (128 + signal number when killed by a signal),
  // or -1 when it cannot be waited for.
  int wait();

 private:
  pid_t pid_ = -1;
  bool keeper_ = false;
  bool reaped_ = false;
  int status_ = -1;
};

// Any thread; the fork itself happens on the launcher thread, which lives until the process exits, so the
// child's parent-death signal never fires early. In the child: its own process group, SIGKILL when the
// application dies (and an exit when it already has), default signal state, every descriptor above 2 closed.
// Answers the child, or the system's text for why it could not be started (program missing, exec refused).
Result<ChildProcess> spawn_process(const SpawnOptions& options);

struct CapturedRun {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = -1;
  bool timed_out = false;
};

// Any thread; blocks until the child ends or `limit` passes (the child's group is then killed). Standard output
// and error are captured whole and read together, so neither pipe can fill up and stall the child.
Result<CapturedRun> run_and_capture(SpawnOptions options, std::chrono::milliseconds limit);

// Any thread. The program a bare name runs, searched in the application's PATH; a name with a slash is kept.
std::optional<std::string> find_program(const std::string& program);

}  // namespace corvane::platform
