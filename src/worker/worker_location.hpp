#pragma once
// Where the worker entry, the MCP tool and the packaged browser are, and the browser cache seeded from it.
// Only packaged resource folders and explicit environment overrides are searched, never the current folder.

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace corvane {

struct WorkerRuntime;

// The folders the searches look in. Either may be unknown; the rules that need it are then skipped.
struct ResourceLocations {
  std::optional<std::filesystem::path> resource_dir;  // the packaged resource folder
  std::optional<std::filesystem::path> exe_dir;       // the folder of the running program file
};

// Folder name of the packaged resources beside the executable, and under <prefix>/share when installed.
inline constexpr const char* kResourceFolderName = "resources";

inline constexpr const char* kWorkerEntryMissing =
    "Cannot find marlix-worker/worker.py or bundled binary. Set CORVANE_WORKER_ENTRY.";

// Any thread. The running program's folder, and the first of "<exe dir>/resources" and
// "<exe dir>/../share/<identifier>" that is a folder.
ResourceLocations current_resource_locations();

// Any thread; file-system tests only. `CORVANE_WORKER_ENTRY` when it names something that exists; else the
// resource folder's "marlix-worker/worker.py"; else its "worker-bin/corvane-worker.exe", "worker-bin/corvane-worker",
// "worker-bin/corvane-worker-macos"; else those three names beside the program file; else kWorkerEntryMissing.
Result<std::filesystem::path> resolve_worker_entry(const ResourceLocations& where);
Result<std::filesystem::path> resolve_worker_entry();

// Any thread. The resource "mcp-bin/zodedaz-mcp.exe", then "mcp-bin/zodedaz-mcp", then "zodedaz-mcp.exe" and
// "zodedaz-mcp" beside the program file; the first that exists, or none.
std::optional<std::filesystem::path> locate_mcp_binary(const ResourceLocations& where);
std::optional<std::filesystem::path> locate_mcp_binary();

// Any thread. For a copy installed under a prefix (its resources in "<exe dir>/../share/<identifier>", none beside
// the program), the "python3" of the program's own folder when it is an executable file: the interpreter the
// package depends on (/usr/bin/python3), not the first one on PATH. Else none.
std::optional<std::filesystem::path> installed_python(const ResourceLocations& where);
std::optional<std::filesystem::path> installed_python();

// Any thread. The resource folder "cloak-bin" when it is a folder, else none.
std::optional<std::filesystem::path> resolve_cloak_bin_dir(const ResourceLocations& where);
std::optional<std::filesystem::path> resolve_cloak_bin_dir();

// Any thread; takes the worker entry error lock only when there is no entry. The entry, or the composed text
// "Worker binary is missing from app package. {}. Rebuild installer with worker resource included.".
Result<std::filesystem::path> get_worker_entry(WorkerRuntime& state);

// Any thread; blocks on disk I/O; takes no lock. Does nothing when `cache_dir` holds any entry. Otherwise copies
// `bundle_dir` into a hidden sibling of `cache_dir` and renames it into place once complete, so an interrupted
// copy is never taken for a full cache.
Status prepare_cloak_cache(const std::filesystem::path& bundle_dir, const std::filesystem::path& cache_dir);

// Any thread. Copies the folder `source` into the existing folder `target`, following links, replacing files;
// the first failure ends the copy and is answered.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace corvane
