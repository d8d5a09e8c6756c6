#pragma once
// Launching and stopping the one worker process, and the environment it is started with.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/socket_owner.hpp"
#include "worker/worker_log.hpp"

namespace corvane {

struct WorkerState;

// What the worker process slot of WorkerState holds.
struct WorkerProcess {
  explicit WorkerProcess(platform::ChildProcess process) : child(std::move(process)), listener(child.pid()) {}

  platform::ChildProcess child;
  // Whether the listener a connection to the worker reaches is this launch's, remembered while it stays the same.
  platform::ListenerOwnerCheck listener;
  // Set once this launch has passed a health check.
  std::atomic<bool> answered{false};
  // Carries the worker's output to the log.
  std::unique_ptr<WorkerLogDrain> log_drain;
};

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// Any thread; takes the output, public URL, crash-report, address and account locks one at a time. The
// variables set on top of the application's environment, in launch order: rows 1-13 always, CORVANE_CUSTOMER_ID
// and CORVANE_CUSTOMER_EMAIL only while crash reports are on and an account is signed in.
EnvironmentList worker_environment(WorkerState& state, std::uint16_t port, const std::string& instance_id);

// Any thread; blocks until the old worker has ended and the new one has started (not until it is ready). Stops
// the previous worker, re-picks an unpinned port, stores a new instance id, starts the entry (a ".py" entry through
// the interpreter) in the app-data folder with output appended to the worker log, brings the runtime file in line
// with the agent-connections switch before the start, and stores the process in the slot. Answers the entry's
// error text, "Failed to spawn worker process: {}" or "Failed to lock worker process state".
Status spawn_worker_process(WorkerState& state);

// Any thread; blocks until the worker has ended. Empties the slot and kills the worker, everything below it and
// what is left of its process group, also when the worker itself has already died; an empty slot or a broken lock
// does nothing. Never fails.
void stop_worker_process(WorkerState& state);

}  // namespace corvane
