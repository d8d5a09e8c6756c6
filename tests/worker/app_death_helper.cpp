// Plays the application: launches the worker through the guard from a short-lived thread, prints the worker's
// pid, then waits to be killed. Arguments: scratch folder, worker entry.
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
  // The launching thread ends before the app is killed: the worker must stay tied to the app, not to it.
  std::thread([&] { healthy = corvane::ensure_worker_healthy(state).has_value(); }).join();
  if (!healthy) return 3;
  auto slot = state.worker_process.lock("");
  std::printf("%d\n", (**slot)->child.pid());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
