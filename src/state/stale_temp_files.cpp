#include "state/stale_temp_files.hpp"

#include <string>
#include <string_view>

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";

// True while `pid` runs the same executable as this process, so it may still be writing its copy.
bool live_process_of_ours(const std::string& pid) {
  std::error_code error;
  const auto theirs = fs::read_symlink("/proc/" + pid + "/exe", error);
  if (error) return false;
  const auto ours = fs::read_symlink("/proc/self/exe", error);
  return !error && theirs == ours;
}

}  // namespace

void remove_stale_temp_files(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.')) continue;
    const auto mark = name.rfind(kTempMark);
    if (mark == std::string::npos || mark == 0) continue;
    // "{pid}", or "{pid}-{count}" for writers that make several temporaries at once (uploads, flow saves).
    std::string pid = name.substr(mark + kTempMark.size());
    if (const auto dash = pid.find('-'); dash != std::string::npos) {
      const std::string count = pid.substr(dash + 1);
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) continue;
      pid.resize(dash);
    }
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    if (live_process_of_ours(pid)) continue;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace corvane
