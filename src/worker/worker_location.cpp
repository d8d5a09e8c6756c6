/*
 * Finds packaged files by probing fixed names under the folders that current_resource_locations
 * derives from the running executable, and seeds the browser cache from a packaged folder. Most
 * searches come as a pair: one takes the locations as an argument, the other fills them in from
 * the current process. They keep no state between calls, so a moved file is noticed on the next
 * search. get_worker_entry differs, answering from what WorkerRuntime already holds.
 */
#include "worker/worker_location.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "base/app_identity.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"
#include "state/lock_texts.hpp"
#include "state/worker_runtime.hpp"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// Exists as the file system answers attributes for it, links followed; a file and a folder both count.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Follows links, so a link to a folder counts as one. A lookup that fails gives false instead of
// throwing.
bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// The order of the names is the order of preference. An unknown base is simply a miss, which lets
// callers go on to their next folder.
std::optional<fs::path> first_existing(const std::optional<fs::path>& base, std::initializer_list<const char*> names) {
  if (!base) return std::nullopt;
  for (const char* name : names) {
    auto candidate = *base / name;
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Nesting deeper than this is taken for a link cycle.
constexpr int kMaxCopyDepth = 64;

Status copy_tree(const fs::path& source, const fs::path& target, int depth) {
  std::error_code error;
  fs::directory_iterator entries(source, error);
  // The top folder has depth 0, so folders down to depth 64 are copied and one at depth 65 is
  // refused. Without the bound, a link back to a parent folder would be descended again and again.
  if (error || depth > kMaxCopyDepth) {
    const auto cause =
        error ? error.message() : std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return fail(fmt::format("Không đọc được {}: {}", source.string(), cause));
  }
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(fmt::format("Không đọc được entry trong {}: {}", source.string(), error.message()));
    const fs::path entry = entries->path();
    const fs::path destination = target / entry.filename();
    // A linked folder is entered like a real one, so the target receives its contents and not the
    // link.
    if (is_folder(entry)) {
      fs::create_directories(destination, error);
      if (error) return fail(fmt::format("Không tạo được {}: {}", destination.string(), error.message()));
      if (auto copied = copy_tree(entry, destination, depth + 1); !copied) return copied;
    } else {
      fs::copy_file(entry, destination, fs::copy_options::overwrite_existing, error);
      if (error) {
        return fail(fmt::format("Không copy được {} -> {}: {}", entry.string(), destination.string(), error.message()));
      }
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop as if the
  // folder were finished. This check keeps a partly read folder from passing as a full copy.
  if (error) return fail(fmt::format("Không đọc được entry trong {}: {}", source.string(), error.message()));
  return {};
}

}  // namespace

ResourceLocations current_resource_locations() {
  ResourceLocations where;
  std::error_code error;
  // The link holds the program's own path, so the result depends neither on the current folder nor
  // on how the program was started.
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return where;
  where.exe_dir = exe.parent_path();
  // With the program in /usr/bin, /usr/bin/resources is tried first, then
  // /usr/bin/../share/<identifier>, which is stored as /usr/share/<identifier>.
  for (const auto& candidate :
       {*where.exe_dir / kResourceFolderName, *where.exe_dir / ".." / "share" / kAppIdentifier}) {
    if (is_folder(candidate)) {
      where.resource_dir = candidate.lexically_normal();
      break;
    }
  }
  return where;
}

Result<fs::path> resolve_worker_entry(const ResourceLocations& where) {
  // An override that names nothing existing is passed over without an error, and the packaged
  // places are searched.
  if (auto value = platform::environment_text("CORVANE_WORKER_ENTRY"); value && path_exists(*value))
    return fs::path(*value);
  if (auto hit = first_existing(where.resource_dir, {"marlix-worker/worker.py", "worker-bin/corvane-worker.exe",
                                                     "worker-bin/corvane-worker", "worker-bin/corvane-worker-macos"})) {
    return *hit;
  }
  if (auto hit = first_existing(where.exe_dir, {"corvane-worker.exe", "corvane-worker", "corvane-worker-macos"})) {
    return *hit;
  }
  return fail(kWorkerEntryMissing);
}

Result<fs::path> resolve_worker_entry() { return resolve_worker_entry(current_resource_locations()); }

std::optional<fs::path> locate_mcp_binary(const ResourceLocations& where) {
  if (auto hit = first_existing(where.resource_dir, {"mcp-bin/zodedaz-mcp.exe", "mcp-bin/zodedaz-mcp"})) return hit;
  return first_existing(where.exe_dir, {"zodedaz-mcp.exe", "zodedaz-mcp"});
}

std::optional<fs::path> locate_mcp_binary() { return locate_mcp_binary(current_resource_locations()); }

std::optional<fs::path> installed_python(const ResourceLocations& where) {
  if (!where.exe_dir || !where.resource_dir) return std::nullopt;
  const auto shared = (*where.exe_dir / ".." / "share" / kAppIdentifier).lexically_normal();
  // Both sides are normalized text, so /usr/bin/../share/x equals /usr/share/x without touching
  // the disk. Resources beside the program give a different path and end the search here.
  if (where.resource_dir->lexically_normal() != shared) return std::nullopt;
  auto python = *where.exe_dir / "python3";
  std::error_code error;
  // Both tests are needed: a folder can pass X_OK too, and a regular file may lack execute
  // permission. A link to an interpreter file is accepted.
  if (!fs::is_regular_file(python, error) || ::access(python.c_str(), X_OK) != 0) return std::nullopt;
  return python;
}

std::optional<fs::path> installed_python() { return installed_python(current_resource_locations()); }

std::optional<fs::path> resolve_cloak_bin_dir(const ResourceLocations& where) {
  if (!where.resource_dir) return std::nullopt;
  auto candidate = *where.resource_dir / "cloak-bin";
  if (is_folder(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> resolve_cloak_bin_dir() { return resolve_cloak_bin_dir(current_resource_locations()); }

Result<fs::path> get_worker_entry(WorkerRuntime& state) {
  if (state.worker_entry) return *state.worker_entry;
  auto stored = state.worker_entry_error.lock(lock_text::worker_entry_error);
  if (!stored) return fail(stored.error());
  // The stars open, in turn, the lock result, the guarded value and the optional text inside it.
  const std::string detail = **stored ? ***stored : std::string("Unknown worker entry resolution error");
  return fail(fmt::format(
      "Worker binary is missing from app package. {}. Rebuild installer with worker resource included.", detail));
}

Status prepare_cloak_cache(const fs::path& bundle_dir, const fs::path& cache_dir) {
  std::error_code error;
  {
    // One entry is enough to count the cache as filled. A missing folder sets the error and goes
    // on to the copy.
    fs::directory_iterator entries(cache_dir, error);
    if (!error && entries != fs::directory_iterator()) return {};
  }
  fs::create_directories(cache_dir, error);
  if (error) return fail(fmt::format("Không tạo được thư mục cache cloak {}: {}", cache_dir.string(), error.message()));

  // Filled beside the cache and renamed over the (empty) cache folder only when complete.
  const fs::path partial = cache_dir.parent_path() / ("." + cache_dir.filename().string() + ".partial");
  // Leftovers of an interrupted copy go first, or their stale files would end up in the new cache.
  // For a cache folder "cloak" this is ".cloak.partial" beside it.
  fs::remove_all(partial, error);
  fs::create_directories(partial, error);
  if (error) return fail(fmt::format("Không tạo được {}: {}", partial.string(), error.message()));
  if (auto copied = copy_dir_recursive(bundle_dir, partial); !copied) {
    fs::remove_all(partial, error);
    return copied;
  }
  // Rename replaces a folder only while it is empty, so a cache filled in the meantime is kept and
  // this call answers an error.
  fs::rename(partial, cache_dir, error);
  if (error) {
    // The text is taken before the cleanup, which reuses the same error variable.
    const auto cause = error.message();
    fs::remove_all(partial, error);
    return fail(fmt::format("Không tạo được {}: {}", cache_dir.string(), cause));
  }
  return {};
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) { return copy_tree(source, target, 0); }

}  // namespace corvane
