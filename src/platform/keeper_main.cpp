// corvane-keeper REPORT_FD PROGRAM ARG0 [ARG...]: a subreaper that runs PROGRAM (ARG0 and the rest its arguments),
// then kills every process left below itself. The application starts it in the child's place; being a program of its
// own, it shares none of the application's memory, so the application's writes cost no copy while the child runs.
//
// The application has already placed the child's process group, standard streams, working directory, environment
// and death signal (SIGTERM), and blocked every signal. REPORT_FD is the write end of the application's report pipe:
// when PROGRAM cannot be started, the errno is written there; it closes without a word once PROGRAM runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

extern char** environ;

namespace {

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// SIGKILL to each of the keeper's children, read from /proc.
void kill_children_of(pid_t self) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(self));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  long pid = 0;
  bool digits = false;
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        digits = true;
      } else if (digits) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
}

// Ends the keeper the way the program ended, so the application sees the program's exit code.
[[noreturn]] void exit_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
  }
  ::_exit(1);
}

}  // namespace

// Waits for the program to end or for a stop (SIGTERM, also the death signal when the application dies), then
// kills every process left below the keeper until it has no child at all.
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  char* end = nullptr;
  const long report = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || report < 3) return 2;
  const int report_fd = static_cast<int>(report);
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);  // the program's start closes it: nothing to report then

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : {SIGTERM, SIGCHLD, SIGHUP, SIGINT}) sigaddset(&watched, signal);
  ::sigprocmask(SIG_SETMASK, &watched, nullptr);

  const pid_t keeper = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) report_and_exit(report_fd, errno);
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[2], argv + 3, environ);
    report_and_exit(report_fd, errno);
  }
  ::close(report_fd);

  int program_status = 0;
  bool program_ended = false;
  while (!program_ended) {
    siginfo_t info;
    const int signal = ::sigwaitinfo(&watched, &info);
    if (signal < 0) continue;
    if (signal != SIGCHLD) break;
    int status;
    pid_t got;
    while ((got = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (got == program) {
        program_status = status;
        program_ended = true;
      }
    }
  }
  if (!program_ended) ::kill(program, SIGKILL);
  // Each reaped child may have handed its own children to the keeper: kill again after every reap.
  for (;;) {
    kill_children_of(keeper);
    int status;
    const pid_t got = ::waitpid(-1, &status, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == program) program_status = status;
  }
  exit_like(program_status);
}
