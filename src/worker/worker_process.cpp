#include "worker/worker_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/app_identity.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "state/api_address.hpp"
#include "state/lock_texts.hpp"
#include "state/path_text.hpp"
#include "state/token.hpp"
#include "state/worker_port.hpp"
#include "state/worker_state.hpp"
#include "worker/runtime_file.hpp"
#include "worker/worker_location.hpp"
#include "worker/worker_log.hpp"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// How much lower than the application's own the worker's CPU priority is (nice steps).
constexpr int kWorkerNiceSteps = 5;

// The worker's work is background work: the keeper's process group (the keeper, the worker and what the worker
// starts) runs below the application's priority, so a start leaves the CPU to the window's first frame.
void lower_worker_priority(const platform::ChildProcess& child, const fs::path& log_path) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  const int nice = std::min(19, (errno == 0 ? own : 0) + kWorkerNiceSteps);
  if (::setpriority(PRIO_PGRP, static_cast<id_t>(child.pid()), nice) != 0) {
    append_worker_log_at(log_path, fmt::format("worker priority not lowered: {}", std::strerror(errno)));
  }
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

fs::path current_output_folder(WorkerState& state) { return state.output_dir.read_or(state.default_output_dir); }

bool has_py_extension(const fs::path& entry) {
  const auto extension = entry.extension().string();
  return extension.size() == 3 && extension[0] == '.' && (extension[1] | 0x20) == 'p' && (extension[2] | 0x20) == 'y';
}

}  // namespace

EnvironmentList worker_environment(WorkerState& state, std::uint16_t port, const std::string& instance_id) {
  EnvironmentList env;
  env.emplace_back("CORVANE_WORKER_HOST", state.worker_host);
  env.emplace_back("CORVANE_WORKER_PORT", std::to_string(port));
  env.emplace_back("CORVANE_MEDIA_DIR", path_text(current_output_folder(state) / "media"));
  env.emplace_back("CORVANE_FLOWS_DIR", path_text(state.user_flows_dir));
  // The API's default port, whatever port the API listens on.
  env.emplace_back("CORVANE_REST_API_PORT", std::to_string(kDefaultApiPort));
  env.emplace_back("CORVANE_PUBLIC_URL", state.public_url.read_or(std::nullopt).value_or(""));
  env.emplace_back("CORVANE_SETTINGS_PATH", path_text(state.settings_path));
  env.emplace_back("CORVANE_WORKER_TOKEN", state.worker_token);
  env.emplace_back("CORVANE_WORKER_INSTANCE", instance_id);
  env.emplace_back("CORVANE_IDLE_TIMEOUT", "0");
  std::string cache = path_text(state.cloak_cache_dir);
  if (auto chosen = platform::environment_text("CORVANE_CLOAK_CACHE_DIR")) {
    if (auto trimmed = trim_space(*chosen); !trimmed.empty()) cache = std::string(trimmed);
  }
  env.emplace_back("CLOAKBROWSER_CACHE_DIR", cache);

  const bool reports_on = state.sentry_enabled.read_or(false);
  env.emplace_back("CORVANE_SENTRY_DSN", state.cached_sentry_dsn.read_or(std::nullopt).value_or(""));
  env.emplace_back("CORVANE_SENTRY_RELEASE", kAppVersion);
  if (reports_on) {
    if (auto account = state.account_profile.read_or(std::nullopt)) {
      env.emplace_back("CORVANE_CUSTOMER_ID", account->id);
      env.emplace_back("CORVANE_CUSTOMER_EMAIL", account->email);
    }
  }
  return env;
}

Status spawn_worker_process(WorkerState& state) {
  stop_worker_process(state);

  if (!state.worker_port_pinned) {
    const auto current = state.worker_port.load();
    const auto chosen = pick_worker_port(state.worker_host, current);
    if (chosen != current) state.worker_port.store(chosen);
  }
  const std::uint16_t port = state.worker_port.load();

  const std::string instance_id = generate_token();
  if (auto slot = state.worker_instance_id.lock("Failed to lock worker instance id")) **slot = instance_id;

  auto entry = get_worker_entry(state);
  if (!entry) return fail(entry.error());

  platform::SpawnOptions options;
  if (has_py_extension(*entry)) {
    options.program = state.python_bin;
    options.args = {entry->string()};
  } else {
    options.program = entry->string();
  }

  std::error_code ignored;
  fs::create_directories(current_output_folder(state) / "media", ignored);

  if (state.cloak_bin_dir) {
    if (auto prepared = prepare_cloak_cache(*state.cloak_bin_dir, state.cloak_cache_dir); !prepared) {
      std::fprintf(stderr, "[cloak] không copy được cache bundle sẵn: %s\n", prepared.error().c_str());
    }
  }

  options.working_dir = state.app_data_dir;
  options.contain_descendants = true;
  options.environment = worker_environment(state, port, instance_id);

  // The worker writes into a pipe that the app drains into the log, so the log's bound holds for its output too.
  const auto log_path = worker_log_path(state.app_data_dir);
  auto log_pipe = worker_log_pipe();
  const auto output =
      log_pipe ? platform::ChildOutput::to_fd(log_pipe->second.get()) : platform::ChildOutput::discard();
  options.stdout_to = output;
  options.stderr_to = output;

  if (state.mcp_enabled.read_or(false)) {
    write_runtime_file(state.worker_host, port, state.worker_token);
  } else {
    remove_runtime_file();
  }

  auto child = platform::spawn_process(options);
  std::unique_ptr<WorkerLogDrain> drain;
  if (log_pipe) {
    log_pipe->second.reset();  // the worker holds the only write end now
    drain = std::make_unique<WorkerLogDrain>(std::move(log_pipe->first), log_path);
  }
  if (!child) {
    append_worker_log_at(log_path, fmt::format("spawn FAILED: {}", child.error()));
    return fail(fmt::format("Failed to spawn worker process: {}", child.error()));
  }
  append_worker_log_at(log_path, fmt::format("spawned worker pid={} port={}", child->program_pid(), port));
  lower_worker_priority(*child, log_path);

  auto slot = state.worker_process.lock(lock_text::worker_process);
  if (!slot) return fail(slot.error());
  auto launched = std::make_shared<WorkerProcess>(std::move(*child));
  launched->log_drain = std::move(drain);
  **slot = std::move(launched);
  return {};
}

void stop_worker_process(WorkerState& state) {
  std::shared_ptr<WorkerProcess> worker;
  {
    auto slot = state.worker_process.lock(lock_text::worker_process);
    if (!slot) return;
    worker = std::move(**slot);
    **slot = nullptr;
  }
  if (!worker) return;
  // Also after the worker itself has ended: what it left in its group goes with it.
  worker->child.kill_group_and_wait();
  // Nothing below the worker is left to write: what it wrote reaches the log before the stop is over.
  if (worker->log_drain) worker->log_drain->join();
}

}  // namespace corvane
