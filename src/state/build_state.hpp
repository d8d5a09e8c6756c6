#pragma once
// Building WorkerState once at start-up, and the small resolvers that go with it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

struct WorkerRuntime;
struct WorkerState;

// What the build asks of other subsystems; injected so the state does not depend on them.
struct StateNeighbours {
  // The application-data folder, or the resolver's error.
  std::function<Result<std::filesystem::path>()> resolve_app_data_dir;
  std::function<std::optional<std::filesystem::path>()> locate_mcp_binary;
  std::function<std::optional<std::filesystem::path>()> resolve_cloak_bin_dir;
  // The worker entry, or the text that says why none was found.
  std::function<Result<std::filesystem::path>()> resolve_worker_entry;
  // The interpreter an installed copy runs the worker with, or none for "python3" on PATH (none when unset).
  std::function<std::optional<std::filesystem::path>()> installed_python;
  // The program's own tree: the running program's folder and its resource folder (none when unset).
  std::function<std::vector<std::filesystem::path>()> program_folders;
  // Profiles, an optional requested id and an optional folder -> a profile id or none.
  std::function<std::optional<std::string>(const std::vector<ProfileEntry>&, const std::optional<std::string>&,
                                           const std::optional<std::string>&)>
      resolve_profile_id;
  // Profiles, an optional id and an optional fallback folder -> a folder or none.
  std::function<std::optional<std::string>(const std::vector<ProfileEntry>&, const std::optional<std::string>&,
                                           const std::optional<std::string>&)>
      profile_dir_for_id;
  std::function<std::vector<WorkflowDefinition>(std::vector<WorkflowDefinition>)> merge_builtin_workflows;
  std::function<std::vector<QueueTaskRecord>(std::vector<QueueTaskRecord>)> restore_queue_tasks;
};

// Main thread, once, before the state is shared; blocks on disk I/O and the port probe. The finished state, or the
// text of the first failing step (folders made before it stay).
Result<std::shared_ptr<WorkerState>> build_worker_state(const StateNeighbours& neighbours);

// The folder of flows shipped beside the worker entry, when it exists.
std::optional<std::filesystem::path> resolve_bundled_flows_dir(const WorkerRuntime& worker);

// The default output folder, "CorvaneData/resources/images" below its base: the folder of a "worker.py" entry (any
// letter case) that lies outside every one of `program_folders` (a development worker), else the
// application-data folder, so no user's results live in the program's tree. Creates nothing.
std::filesystem::path resolve_bundled_data_dir(const std::optional<std::filesystem::path>& worker_entry,
                                               const std::filesystem::path& app_data_dir,
                                               const std::vector<std::filesystem::path>& program_folders = {});

}  // namespace corvane
