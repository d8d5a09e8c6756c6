#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/program_files.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

// The program that keeps a child started with contain_descendants.
constexpr char kKeeperProgram[] = "corvane-keeper";
// The child's stack until it execs: a few frames of system calls.
constexpr std::size_t kChildStackBytes = 64 * 1024;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer takes every clone() for a fork and, in the child, turns off race and sync tracking for the calling
// thread; a child sharing this memory would turn it off in the launcher itself. That build copies the memory.
constexpr int kCloneFlags = CLONE_VFORK | SIGCHLD;
#else
constexpr int kCloneFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;
#endif

std::string errno_text(int error) { return std::strerror(error); }

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The one thread that forks. PR_SET_PDEATHSIG fires when the forking thread ends, so it must outlive every child;
// it is never joined and lives until the process exits.
class Launcher {
 public:
  static Launcher& instance() {
    static Launcher* launcher = new Launcher();  // never destroyed: its thread runs until exit
    return *launcher;
  }

  template <class F>
  auto run(F job) -> decltype(job()) {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard<std::mutex> held(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Launcher() {
    // Signals stay blocked in the launcher so no handler runs between fork and exec in the child.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void loop() {
    pthread_setname_np(pthread_self(), "launcher");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> held(mutex_);
        cv_.wait(held, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// Everything the child needs, prepared before fork: the child only makes async-signal-safe calls.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;
  bool null_stdin = false;
  bool keeper = false;
  ChildOutput out;
  ChildOutput err;
};

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    const auto name = line.substr(0, line.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) {
      if (key == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.emplace_back(line);
  }
  for (const auto& [key, value] : overrides) merged.push_back(fmt::format("{}={}", key, value));
  return merged;
}

[[noreturn]] void child_fail(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

int open_null(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

bool place_output(const ChildOutput& target, int slot) {
  switch (target.kind) {
    case ChildOutput::Kind::inherit:
      return true;
    case ChildOutput::Kind::discard: {
      int fd = open_null(O_WRONLY);
      if (fd < 0) return false;
      bool ok = ::dup2(fd, slot) >= 0;
      ::close(fd);
      return ok;
    }
    case ChildOutput::Kind::descriptor:
      if (target.fd == slot) return ::fcntl(slot, F_SETFD, 0) == 0;
      return ::dup2(target.fd, slot) >= 0;
  }
  return false;
}

// What the child runs: the program, or the keeper with the report pipe and the program's arguments.
struct ChildExec {
  const ChildPlan* plan;
  pid_t parent;
  int report_fd;
  const char* path;
  char* const* argv;
};

// Runs in the child, which shares the launcher's memory until it execs (the launcher waits meanwhile): only
// async-signal-safe calls, nothing allocated.
[[noreturn]] void child_main(const ChildExec& child) {
  const ChildPlan& plan = *child.plan;
  const int report_fd = child.report_fd;
  ::setpgid(0, 0);
  // A keeper gets a signal it can act on, so it can take what runs below it along.
  ::prctl(PR_SET_PDEATHSIG, plan.keeper ? SIGTERM : SIGKILL);
  if (::getppid() != child.parent) ::_exit(1);  // the application died before the signal was armed

  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fallback, nullptr);
  if (!plan.keeper) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }

  if (plan.null_stdin) {
    int fd = open_null(O_RDONLY);
    if (fd < 0 || ::dup2(fd, 0) < 0) child_fail(report_fd, errno);
    ::close(fd);
  }
  if (!place_output(plan.out, 1)) child_fail(report_fd, errno);
  if (!place_output(plan.err, 2)) child_fail(report_fd, errno);
  if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) child_fail(report_fd, errno);

  // Close everything above 2 except the report pipe, which closes itself at exec; the keeper keeps it open until
  // the program starts.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  if (report_fd >= 3) ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  if (plan.keeper && ::fcntl(report_fd, F_SETFD, 0) != 0) child_fail(report_fd, errno);

  ::execve(child.path, child.argv, plan.envp.data());
  child_fail(report_fd, errno);
}

int child_entry(void* child) { child_main(*static_cast<const ChildExec*>(child)); }

// The keeper program: beside the application, or where it is installed; a program that runs from this build's
// tree (the tests') also takes the one this build made.
std::optional<std::string> keeper_program() {
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
#if defined(CORVANE_BUILD_TREE) && defined(CORVANE_BUILT_KEEPER)
    const auto candidates = shipped_file_candidates(kKeeperProgram, CORVANE_BUILD_TREE, CORVANE_BUILT_KEEPER);
#else
    const auto candidates = shipped_file_candidates(kKeeperProgram);
#endif
    for (const auto& candidate : candidates) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
  }();
  return found;
}

// Launcher thread only. Starts the child sharing this process's memory until it execs, so nothing is copied
// (a fork would mark every page of this large process copy-on-write, and each later write would fault), then
// learns from the report pipe whether exec succeeded.
Result<pid_t> fork_child(const ChildPlan& plan) {
  std::vector<std::string> keeper_args;
  std::vector<char*> keeper_argv;
  std::optional<std::string> keeper;
  if (plan.keeper) {
    keeper = keeper_program();
    if (!keeper) return fail(fmt::format("{} was not found beside the program", kKeeperProgram));
  }

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
  // Keep the report pipe clear of 0-2, which the child fills with its own standard streams.
  for (int& end : report) {
    if (end >= 3) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      const int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return fail(errno_text(error));
    }
    ::close(end);
    end = moved;
  }
  ChildExec child{&plan, ::getpid(), report[1], plan.program.c_str(), plan.argv.data()};
  if (keeper) {
    keeper_args = {*keeper, std::to_string(report[1]), plan.program};
    for (auto& arg : keeper_args) keeper_argv.push_back(arg.data());
    keeper_argv.insert(keeper_argv.end(), plan.argv.begin(), plan.argv.end());  // ends with its null
    child.path = keeper->c_str();
    child.argv = keeper_argv.data();
  }
  // One child at a time: the launcher waits while the child runs on this stack.
  alignas(64) static std::array<char, kChildStackBytes> stack;
  const pid_t pid = ::clone(child_entry, stack.data() + stack.size(), kCloneFlags, &child);
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(errno_text(error));
  }
  ::setpgid(pid, pid);  // also here, so a kill of the group right after the start cannot miss it
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(errno_text(error));
  }
  return pid;
}

}  // namespace

pid_t ChildProcess::program_pid() const {
  if (!keeper_ || pid_ <= 0 || reaped_) return pid_;
  // The keeper forks the program once; its start has been reported, so the fork is done.
  const std::string path = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  std::ifstream children(path);
  long program = 0;
  if (children >> program && program > 0) return static_cast<pid_t>(program);
  return pid_;
}

bool ChildProcess::has_exited() {
  if (pid_ <= 0 || reaped_) return true;
  int status;
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reaped_ = true;
    status_ = decode_status(status);
    return true;
  }
  return false;
}

void ChildProcess::kill_group_and_wait() {
  if (pid_ <= 0) return;
  if (keeper_ && !reaped_) {
    ::kill(pid_, SIGTERM);
    wait();
  }
  // The group id stays taken while any member lives, so this reaches only what is left of the group.
  if (::kill(-pid_, SIGKILL) != 0 && !reaped_) ::kill(pid_, SIGKILL);
  wait();
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  int status;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return -1;
  reaped_ = true;
  status_ = decode_status(status);
  return status_;
}

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = fmt::format("{}/{}", dir, program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  auto program = find_program(options.program);
  if (!program) return fail(errno_text(ENOENT));

  auto plan = std::make_shared<ChildPlan>();
  plan->program = *program;
  plan->argv_storage.push_back(options.program);
  for (const auto& arg : options.args) plan->argv_storage.push_back(arg);
  plan->env_storage = merged_environment(options.environment);
  for (auto& arg : plan->argv_storage) plan->argv.push_back(arg.data());
  plan->argv.push_back(nullptr);
  for (auto& entry : plan->env_storage) plan->envp.push_back(entry.data());
  plan->envp.push_back(nullptr);
  plan->working_dir = options.working_dir.string();
  plan->null_stdin = options.null_stdin;
  plan->keeper = options.contain_descendants;
  plan->out = options.stdout_to;
  plan->err = options.stderr_to;

  auto pid = Launcher::instance().run([plan] { return fork_child(*plan); });
  if (!pid) return fail(pid.error());
  return ChildProcess(*pid, options.contain_descendants);
}

Result<CapturedRun> run_and_capture(SpawnOptions options, std::chrono::milliseconds limit) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(errno_text(error));
  }
  options.stdout_to = ChildOutput::to_fd(out_pipe[1]);
  options.stderr_to = ChildOutput::to_fd(err_pipe[1]);
  auto child = spawn_process(options);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!child) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(child.error());
  }

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
  int open_pipes = 2;
  char buffer[16384];
  std::string read_failure;
  while (open_pipes > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = true;
      break;
    }
    // Rounded up, so the limit is never cut short.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_failure = errno_text(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& entry : fds) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  if (run.timed_out || !read_failure.empty()) {
    child->kill_group_and_wait();
  }
  if (!read_failure.empty()) return fail(read_failure);
  // Both pipes closed; the child may still be finishing, within the same limit.
  while (!run.timed_out && !child->has_exited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      child->kill_group_and_wait();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exit_code = child->wait();
  return run;
}

}  // namespace corvane::platform
