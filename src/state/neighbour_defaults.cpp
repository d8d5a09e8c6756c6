/*
 * Supplies ready-made functions for the injected StateNeighbours, so that a state can be built
 * without the subsystems that normally own these services. default_state_neighbours fills the
 * function slots, some with small lambdas and the others with the free functions defined above it.
 * Those functions work only on their arguments, apart from the clock read for a missing task id.
 * The installed_python and program_folders slots stay unset, which their declaration allows.
 */
#include "state/neighbour_defaults.hpp"

#include "base/clock.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "platform/xdg_paths.hpp"
#include "state/queue_task_ids.hpp"

namespace corvane {

// Falls through from id to folder to first profile. With profiles a in "/p/A" and b in "/p/B",
// requested " x " and folder "/p/b", the id matches nothing, the folder matches b despite its
// case, and the result is "b".
std::optional<std::string> resolve_profile_id(const std::vector<ProfileEntry>& profiles,
                                              const std::optional<std::string>& requested,
                                              const std::optional<std::string>& folder) {
  if (profiles.empty()) return std::nullopt;
  if (requested && !is_blank_text(*requested)) {
    const auto id = trim_text(*requested);
    for (const auto& profile : profiles) {
      if (profile.id == id) return profile.id;
    }
  }
  if (folder && !is_blank_text(*folder)) {
    const auto wanted = trim_text(*folder);
    for (const auto& profile : profiles) {
      if (ascii_iequals(profile.profile_dir, wanted)) return profile.id;
    }
  }
  return profiles.front().id;
}

std::optional<std::string> profile_dir_for_id(const std::vector<ProfileEntry>& profiles,
                                              const std::optional<std::string>& id,
                                              const std::optional<std::string>& fallback) {
  if (id) {
    for (const auto& profile : profiles) {
      // The id is compared untrimmed, and a match wins even when a fallback is given.
      if (profile.id == *id) return profile.profile_dir;
    }
  }
  if (!fallback || is_blank_text(*fallback)) return std::nullopt;
  return std::string(trim_text(*fallback));
}

std::vector<QueueTaskRecord> restore_queue_tasks(std::vector<QueueTaskRecord> tasks) {
  for (auto& task : tasks) {
    // Other statuses pass through unchanged.
    if (task.status == "running" || task.status == "stopping") task.status = "queued";
    if (task.id.empty()) task.id = restored_queue_task_id(now_unix_ms());
  }
  return tasks;
}

Result<std::filesystem::path> reject_parent_dir_path(const std::string& folder) {
  std::filesystem::path path(folder);
  for (const auto& part : path) {
    // Compares whole components, so "a..b" is accepted while "a/../b" is refused.
    if (part == "..") return fail("Path must not contain '..' (directory traversal not allowed)");
  }
  return path;
}

StateNeighbours default_state_neighbours() {
  StateNeighbours n;
  n.resolve_app_data_dir = [] { return platform::app_data_dir(); };
  n.locate_mcp_binary = [] { return std::optional<std::filesystem::path>{}; };
  n.resolve_cloak_bin_dir = [] { return std::optional<std::filesystem::path>{}; };
  // The return type is spelled out because the two return statements yield different types, which
  // a lambda cannot deduce.
  n.resolve_worker_entry = []() -> Result<std::filesystem::path> {
    if (auto entry = platform::environment_text("CORVANE_WORKER_ENTRY")) return std::filesystem::path(*entry);
    return fail("Cannot find marlix-worker/worker.py or bundled binary. Set CORVANE_WORKER_ENTRY.");
  };
  n.resolve_profile_id = resolve_profile_id;
  n.profile_dir_for_id = profile_dir_for_id;
  n.merge_builtin_workflows = [](std::vector<WorkflowDefinition> stored) { return stored; };
  n.restore_queue_tasks = restore_queue_tasks;
  return n;
}

}  // namespace corvane
