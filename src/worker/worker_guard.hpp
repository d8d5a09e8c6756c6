#pragma once
// The worker guard, the supervisor and the launch gate that keeps launches one at a time.

#include <atomic>
#include <chrono>

#include "base/result.hpp"

namespace corvane {

struct WorkerState;

inline constexpr int kGuardPolls = 60;
inline constexpr std::chrono::milliseconds kGuardPollPause{500};
inline constexpr std::chrono::seconds kSupervisorPeriod{15};
// A worker that runs and holds its port but fails its health check is busy, not dead: the guard checks it again
// every kBusyRecheckPause and relaunches it only once kBusyFailedChecks checks in a row have failed over at least
// kBusyWorkerSpan.
inline constexpr std::chrono::seconds kBusyWorkerSpan{30};
inline constexpr std::chrono::seconds kBusyRecheckPause{1};
inline constexpr int kBusyFailedChecks = 5;

inline constexpr const char* kGuardTimeoutError = "Worker did not become healthy in time (30s timeout).";
inline constexpr const char* kGuardTimeoutLog =
    "worker did NOT become healthy within 30s \xE2\x80\x94 check the traceback above";

// A launched worker that ended before it answered.
inline constexpr const char* kGuardEndedError = "Worker exited before it became healthy.";
inline constexpr const char* kGuardEndedLog =
    "worker exited before it became healthy \xE2\x80\x94 check the traceback above";

struct GuardTiming {
  int polls = kGuardPolls;
  std::chrono::milliseconds pause = kGuardPollPause;
  std::chrono::milliseconds busy_span = kBusyWorkerSpan;
  std::chrono::milliseconds busy_pause = kBusyRecheckPause;
  int busy_failed_checks = kBusyFailedChecks;
};

// Any thread; blocks while it launches and polls. Reuses a healthy worker; waits for a busy one (alive, its
// listener ours, its health check failing) until it answers or has failed for the busy span, and relaunches it then;
// otherwise launches one and polls it until healthy or until `timing.polls` pauses have passed (each check's own limit
// counts against that time); a launched worker that ends before it answers while another program took its port (not
// pinned) is launched once more, on a port chosen anew. Launches are serialised: a
// guard that meets a launch (or a forced restart) in progress waits for it and takes its outcome instead of launching
// again. Answers the launch's error text or kGuardTimeoutError. Holds no lock of the state when it returns.
Status ensure_worker_healthy(WorkerState& state, const GuardTiming& timing);
Status ensure_worker_healthy(WorkerState& state);

// Any thread; blocks until the old worker has ended and the new one has started. Replaces the worker at once,
// after any launch in progress; the next guard polls the new process instead of launching again.
Status force_restart_worker(WorkerState& state);

struct SupervisorOptions {
  std::chrono::milliseconds period = kSupervisorPeriod;
  GuardTiming timing;
  const std::atomic<bool>* stop = nullptr;  // tests end the loop with it; the application never does
};

// Dedicated thread; never returns unless `options.stop` is set. Every period: checks the worker and, when it is
// down, runs the guard, writing "worker supervisor: worker was down, respawned" or
// "worker supervisor: respawn failed: {}" to the standard error output.
void supervise_worker(WorkerState& state, const SupervisorOptions& options);
[[noreturn]] void supervise_worker(WorkerState& state);

}  // namespace corvane
