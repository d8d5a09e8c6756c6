#pragma once
// The running program's own file, and where the files shipped with it lie.

#include <filesystem>
#include <vector>

namespace corvane::platform {

// Any thread. The running program's file (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path self_executable();

// Any thread. Where a file shipped with the program, `relative` to its folder, may lie, in the order to look: beside
// the program (a build), then under the prefix's lib/<identifier> (installed).
std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative);

// Any thread. The candidates above, then `built`, a build's own copy of the file, when the running program lies in
// that build's tree `tree` (a test, a benchmark or a tool of the build).
std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative,
                                                           const std::filesystem::path& tree,
                                                           const std::filesystem::path& built);

}  // namespace corvane::platform
