// Plays the application: launches the worker through the guard from a short-lived thread, prints the worker's
// pid, then waits to be killed. Arguments: scratch folder, worker entry.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "state/worker_state.hpp"
#include "worker/worker_fixture.hpp"
#include "worker/worker_guard.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  corvane::WorkerState state;
  corvane::testing::fill_state(state, argv[1]);
  state.worker_entry = std::filesystem::path(argv[2]);
  bool healthy = false;
  pid_t launcher = 0;
  // The launching thread ends before the app is killed: the worker must stay tied to the app, not to it.
  std::thread([&] {
    launcher = ::gettid();
    healthy = corvane::ensure_worker_healthy(state).has_value();
  }).join();
  if (!healthy) return 3;
  // The thread's exit is over (and any signal tied to it sent) once the kernel has released it.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(launcher);
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto slot = state.worker_process.lock("");
  std::printf("%d\n", (**slot)->child.pid());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
