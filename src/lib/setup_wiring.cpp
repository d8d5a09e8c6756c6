// The setup steps bound to the subsystems that provide them.

#include "base/spawn.hpp"
#include "lib/setup.hpp"
#include "platform/xdg_paths.hpp"
#include "queue/queue_restore.hpp"
#include "queue/queue_scheduler.hpp"
#include "state/build_state.hpp"
#include "worker/worker_guard.hpp"
#include "worker/worker_location.hpp"
#include "workflows/workflow_registry.hpp"
#include "workflows/workflow_registry.hpp"

namespace corvane {
namespace {

// Part of the state build that belongs to the profiles subsystem: the active profile among the stored ones.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  auto last = text->find_last_not_of(" \t\r\n");
  return text->substr(first, last - first + 1);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

StateNeighbours state_neighbours() {
  StateNeighbours n;
  n.resolve_app_data_dir = [] { return platform::app_data_dir(); };
  n.locate_mcp_binary = [] { return locate_mcp_binary(); };
  n.resolve_cloak_bin_dir = [] { return resolve_cloak_bin_dir(); };
  n.resolve_worker_entry = [] { return resolve_worker_entry(); };
  n.resolve_profile_id = [](const std::vector<ProfileEntry>& profiles, const std::optional<std::string>& requested,
                            const std::optional<std::string>& folder) -> std::optional<std::string> {
    if (profiles.empty()) return std::nullopt;
    if (auto id = trimmed(requested)) {
      for (const auto& p : profiles) {
        if (p.id == *id) return p.id;
      }
    }
    if (auto dir = trimmed(folder)) {
      for (const auto& p : profiles) {
        if (equal_ignoring_ascii_case(p.profile_dir, *dir)) return p.id;
      }
    }
    return profiles.front().id;
  };
  n.profile_dir_for_id = [](const std::vector<ProfileEntry>& profiles, const std::optional<std::string>& id,
                            const std::optional<std::string>& fallback) -> std::optional<std::string> {
    if (id) {
      for (const auto& p : profiles) {
        if (p.id == *id) return p.profile_dir;
      }
    }
    return trimmed(fallback);
  };
  n.merge_builtin_workflows = merge_builtin_workflows;
  n.restore_queue_tasks = queue::restore_queue_tasks;
  return n;
}

}  // namespace

SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.build_worker_state = [] { return build_worker_state(state_neighbours()); };
  steps.bundled_flows_dir = [](const WorkerState& state) { return resolve_bundled_flows_dir(state); };
  steps.start_worker_and_telemetry = [](std::shared_ptr<WorkerState> state) {
    spawn("worker-start", [state] {
      (void)ensure_worker_healthy(*state);
      // send_daily_telemetry starts here once the telemetry task is built.
    });
  };
  // The shell outlives the scheduler thread: both last until the process exits.
  steps.start_queue_scheduler = [](Emitter& app, std::shared_ptr<WorkerState> state) {
    spawn("queue-scheduler", [&app, state] { queue::run_queue_scheduler(app, *state); });
  };
  steps.supervise_worker = [](std::shared_ptr<WorkerState> state) {
    spawn("worker-watch", [state] { supervise_worker(*state); });
  };
  // complete_google_login_task receives the other links once sign-in is built.
  return steps;
}

}  // namespace corvane
