/*
 * Decides whether a resolved file may be served by weighing it against the private folders under
 * each root. The private folders are resolved, reduced to those at or below the root, and the file
 * must lie in none of them. One root that accepts the file is enough.
 */
#include "base/private_scope.hpp"

#include <mutex>

#include "base/confined_path.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::vector<fs::path> resolved_private_folders(const std::vector<fs::path>& folders) {
  // One list is remembered for the whole process, so callers that alternate between two lists
  // resolve them each time.
  static std::mutex mutex;
  static std::vector<fs::path> last_asked;
  static std::vector<fs::path> last_answer;
  {
    std::lock_guard lock(mutex);
    if (last_asked == folders) return last_answer;
  }
  // Resolved without the lock, so slow lookups hold up no other caller; two threads may do the
  // same work, and the later answer is kept.
  std::vector<fs::path> resolved;
  resolved.reserve(folders.size());
  for (const auto& folder : folders) {
    auto settled = settled_path(folder);
    if (settled.is_absolute()) resolved.push_back(std::move(settled));
  }
  std::lock_guard lock(mutex);
  last_asked = folders;
  last_answer = resolved;
  return resolved;
}

std::vector<fs::path> private_folders_below(const fs::path& real_root, const std::vector<fs::path>& resolved_private) {
  std::vector<fs::path> below;
  for (const auto& folder : resolved_private) {
    if (path_inside(real_root, folder)) below.push_back(folder);
  }
  return below;
}

bool outside_private_folders(const std::vector<fs::path>& kept_out, const fs::path& real) {
  for (const auto& folder : kept_out) {
    if (path_strictly_inside(folder, real)) return false;
  }
  return true;
}

bool private_scope_allows(const std::vector<fs::path>& roots, const std::vector<fs::path>& private_folders,
                          const fs::path& real) {
  const auto folders = resolved_private_folders(private_folders);
  for (const auto& root : roots) {
    auto real_root = resolved_path(root);
    // A root that does not resolve is passed over, not taken as a refusal; later roots still
    // count.
    if (!real_root || !path_strictly_inside(*real_root, real)) continue;
    if (outside_private_folders(private_folders_below(*real_root, folders), real)) return true;
  }
  return false;
}

}  // namespace corvane
