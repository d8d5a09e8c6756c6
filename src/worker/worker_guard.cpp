#include "worker/worker_guard.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/port_probe.hpp"
#include "state/state_parts.hpp"
#include "state/worker_runtime.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_log.hpp"
#include "worker/worker_process.hpp"

namespace corvane {
namespace {

using LaunchGate = WorkerLaunchGate;

std::string current_instance(WorkerRuntime& state) { return state.worker_instance_id.read_or(std::string()); }

bool worker_alive(WorkerRuntime& state) { return launched_worker_alive(state); }

// Sleeps until `until`, in short steps; answers false as soon as the tracked worker process has ended.
bool pause_until_while_alive(WorkerRuntime& state, std::chrono::steady_clock::time_point until) {
  constexpr std::chrono::milliseconds step{25};
  for (;;) {
    if (!worker_alive(state)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, step));
  }
}

bool pause_while_alive(WorkerRuntime& state, std::chrono::milliseconds pause) {
  return pause_until_while_alive(state, std::chrono::steady_clock::now() + pause);
}

enum class Polled { healthy, timed_out, ended };

// Polls a just-launched worker: at most `timing.polls` checks, each due one pause after the one before, all within
// polls x pause of the first; a check that takes long makes the next one come at once, and each check's own limit is
// cut to the time left, so the polls end by that deadline whatever the checks take. A worker that has died ends the
// polls at once.
Polled poll_launched(WorkerState& state, const GuardTiming& timing) {
  WorkerRuntime& runtime = runtime_part(state);
  const auto first = std::chrono::steady_clock::now();
  const auto deadline = first + timing.polls * timing.pause;
  for (int poll = 0; poll < timing.polls; ++poll) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (check_worker_health(runtime, std::min(left, kHealthCheckTimeout))) {
      append_worker_log(settings_part(state), fmt::format("worker healthy at {}", worker_base_url(runtime)));
      return Polled::healthy;
    }
    if (!pause_until_while_alive(runtime, first + (poll + 1) * timing.pause)) return Polled::ended;
  }
  return Polled::timed_out;
}

// The launched worker has ended and, the port not being pinned, another program holds its port now: the worker
// most likely lost the race for it.
bool port_taken_from_ended_worker(WorkerState& state) {
  WorkerRuntime& runtime = runtime_part(state);
  return !runtime.worker_port_pinned && !worker_alive(runtime) &&
         !platform::can_listen(runtime.worker_host, runtime.worker_port.load());
}

// Polls the worker just launched; one that ends before it answers while another program took its port is launched
// once more, on a port chosen anew. Logs the outcome.
Status poll_until_healthy(WorkerState& state, const GuardTiming& timing) {
  Polled polled = poll_launched(state, timing);
  if (polled == Polled::ended && port_taken_from_ended_worker(state)) {
    append_worker_log(settings_part(state),
                      fmt::format("worker ended before it answered and port {} is taken; launching it again",
                                  runtime_part(state).worker_port.load()));
    if (auto relaunched = spawn_worker_process(state); !relaunched) return relaunched;
    polled = poll_launched(state, timing);
  }
  if (polled == Polled::healthy) return {};
  if (polled == Polled::timed_out) {
    append_worker_log(settings_part(state), kGuardTimeoutLog);
    return fail(kGuardTimeoutError);
  }
  // It ended without waiting out the polls: the time-out text would not be true.
  const auto port = runtime_part(state).worker_port.load();
  if (!platform::can_listen(runtime_part(state).worker_host, port)) {
    append_worker_log(settings_part(state),
                      fmt::format("{} (port {} is held by another program)", kGuardEndedLog, port));
    return fail(fmt::format("{} Port {} is held by another program.", kGuardEndedError, port));
  }
  append_worker_log(settings_part(state), kGuardEndedLog);
  return fail(kGuardEndedError);
}

// The worker runs and holds its port but does not answer its health check: checks it again until it answers (true)
// or has failed `busy_failed_checks` times in a row over at least `busy_span`, or died or lost its port (false).
bool wait_while_busy(WorkerState& state, const GuardTiming& timing) {
  WorkerRuntime& runtime = runtime_part(state);
  SettingsPart& settings = settings_part(state);
  append_worker_log(settings, "worker busy: alive and listening but its health check failed; waiting");
  const auto started = std::chrono::steady_clock::now();
  int failed = 1;
  for (;;) {
    if (!pause_while_alive(runtime, timing.busy_pause) || !worker_port_is_ours(runtime)) return false;
    if (check_worker_health(runtime)) return true;
    ++failed;
    if (failed >= timing.busy_failed_checks && std::chrono::steady_clock::now() - started >= timing.busy_span) {
      append_worker_log(settings, fmt::format("worker unresponsive: {} failed health checks, relaunching", failed));
      return false;
    }
  }
}

// Waits until no launch runs, then takes the gate. Answers the outcome of a launch that ended meanwhile, if any.
std::optional<Status> take_gate(LaunchGate& gate, std::unique_lock<std::mutex>& held) {
  if (!gate.busy) {
    gate.busy = true;
    return std::nullopt;
  }
  const auto seen = gate.finished;
  gate.idle.wait(held, [&] { return !gate.busy; });
  if (gate.finished != seen) return gate.last_outcome;
  gate.busy = true;
  return std::nullopt;
}

void release_gate(LaunchGate& gate, Status outcome, std::string unconfirmed) {
  {
    std::lock_guard<std::mutex> held(gate.mutex);
    gate.busy = false;
    ++gate.finished;
    gate.last_outcome = std::move(outcome);
    gate.unconfirmed_instance = std::move(unconfirmed);
  }
  gate.idle.notify_all();
}

}  // namespace

Status ensure_worker_healthy(WorkerState& state, const GuardTiming& timing) {
  WorkerRuntime& runtime = runtime_part(state);
  LaunchGate& gate = runtime.launch_gate;
  for (;;) {
    if (check_worker_health(runtime)) {
      append_worker_log(settings_part(state), "worker already healthy, reusing existing process");
      return {};
    }
    std::unique_lock<std::mutex> held(gate.mutex);
    if (auto ended = take_gate(gate, held)) {
      // A launch ran while this guard waited: its failure is ours; after a success, check again.
      if (!*ended) return *ended;
      continue;
    }
    // Only the gate's holder changes it, so the copy stays true while this guard holds the gate.
    const std::string unconfirmed = gate.unconfirmed_instance;
    held.unlock();
    const bool restarted = !unconfirmed.empty() && unconfirmed == current_instance(runtime);
    // A forced restart's process that still runs is polled; one that died meanwhile is launched again.
    const bool poll_only = restarted && worker_alive(runtime);
    // A worker seen healthy before, still running and holding its port, is busy rather than dead.
    const auto launched = launched_worker(runtime);
    const bool busy =
        !poll_only && launched && launched->answered && worker_alive(runtime) && worker_port_is_ours(runtime);
    if (busy && wait_while_busy(state, timing)) {
      release_gate(gate, Status{}, {});
      return {};
    }

    Status outcome = poll_only ? Status{} : spawn_worker_process(state);
    if (outcome) outcome = poll_until_healthy(state, timing);
    release_gate(gate, outcome, {});
    return outcome;
  }
}

Status ensure_worker_healthy(WorkerState& state) { return ensure_worker_healthy(state, GuardTiming{}); }

Status force_restart_worker(WorkerState& state) {
  WorkerRuntime& runtime = runtime_part(state);
  LaunchGate& gate = runtime.launch_gate;
  {
    std::unique_lock<std::mutex> held(gate.mutex);
    gate.idle.wait(held, [&] { return !gate.busy; });
    gate.busy = true;
  }
  Status outcome = spawn_worker_process(state);
  release_gate(gate, outcome, outcome ? current_instance(runtime) : std::string());
  return outcome;
}

void supervise_worker(WorkerState& state, const SupervisorOptions& options) {
  const auto stopped = [&] { return options.stop && options.stop->load(); };
  while (!stopped()) {
    std::this_thread::sleep_for(options.period);
    if (stopped()) return;
    if (check_worker_health(runtime_part(state))) continue;
    if (auto healthy = ensure_worker_healthy(state, options.timing)) {
      std::fprintf(stderr, "worker supervisor: worker was down, respawned\n");
    } else {
      std::fprintf(stderr, "worker supervisor: respawn failed: %s\n", healthy.error().c_str());
    }
  }
}

void supervise_worker(WorkerState& state) {
  supervise_worker(state, SupervisorOptions{});
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace corvane
