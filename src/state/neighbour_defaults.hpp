#pragma once
// Plain implementations of the few services of other subsystems that the state's build and settings use. The
// application wires the owning subsystems' versions where they exist; these serve tests and the rest.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "state/build_state.hpp"

namespace corvane {

// The application-data resolver from the XDG folders; the profile resolution below; the stored workflows
// unchanged; restore_queue_tasks; no MCP tool or browser bundle; the worker entry from CORVANE_WORKER_ENTRY only.
StateNeighbours default_state_neighbours();

// Pure. None without profiles; else the requested id (trimmed, when not blank) when a profile has exactly it; else
// the first profile whose folder equals the given folder (trimmed, when not blank) ignoring ASCII case; else the
// first profile's id.
std::optional<std::string> resolve_profile_id(const std::vector<ProfileEntry>& profiles,
                                              const std::optional<std::string>& requested,
                                              const std::optional<std::string>& folder);

// Pure. The folder of the profile with exactly `id`; else the fallback trimmed, or none when absent or blank.
std::optional<std::string> profile_dir_for_id(const std::vector<ProfileEntry>& profiles,
                                              const std::optional<std::string>& id,
                                              const std::optional<std::string>& fallback);

// Pure. Tasks that were running or stopping go back to "queued"; an empty id becomes "qt-" and the current Unix
// time in milliseconds.
std::vector<QueueTaskRecord> restore_queue_tasks(std::vector<QueueTaskRecord> tasks);

// Pure. The folder as a path, or the traversal error when any component is "..".
Result<std::filesystem::path> reject_parent_dir_path(const std::string& folder);

}  // namespace corvane
