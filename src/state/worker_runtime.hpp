#pragma once
// The worker runtime part of the shared state: where and how the worker runs, its process, and the launch gate
// that lets one launch run at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "state/lock_texts.hpp"

namespace corvane {

// The running worker child process; defined by the worker subsystem.
struct WorkerProcess;

// At most one launch (guard launch and polls, or a forced restart) runs at a time. Every field is read and
// written under `mutex` only; `idle` is signalled when a launch ends.
struct WorkerLaunchGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool busy = false;
  std::uint64_t finished = 0;  // launches ended so far
  Status last_outcome;
  // Instance id of a forced restart not yet seen healthy: the next guard polls for it instead of launching.
  std::string unconfirmed_instance;
};

// Locks: worker_process and worker_entry_error are Guarded (one at a time); worker_port is atomic; the launch gate
// has its own mutex, never held while another lock of the state is taken. The plain fields are written only
// before the state is shared.
struct WorkerRuntime {
  Guarded<std::shared_ptr<WorkerProcess>> worker_process;  // lock_text::worker_process
  std::string worker_host = "127.0.0.1";
  std::atomic<std::uint16_t> worker_port{0};
  bool worker_port_pinned = false;
  Guarded<std::string> worker_instance_id;  // launcher keeps the old id, health check compares with "" when poisoned
  std::optional<std::filesystem::path> worker_entry;
  Guarded<std::optional<std::string>> worker_entry_error;  // lock_text::worker_entry_error
  std::optional<std::filesystem::path> mcp_binary;
  std::optional<std::filesystem::path> cloak_bin_dir;
  std::filesystem::path cloak_cache_dir;
  std::string python_bin;
  std::string worker_token;
  WorkerLaunchGate launch_gate;
};

// Any thread, no lock: "http://" + worker_host + ":" + the current worker_port.
std::string worker_base_url(const WorkerRuntime& worker);

}  // namespace corvane
