#pragma once
// The running program's own file, and where the files shipped with it lie.

#include <filesystem>
#include <vector>

namespace corvane::platform {

// Any thread. The running program's file (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path self_executable();

// Any thread. Where a file shipped with the program, `relative` to its folder, may lie, in the order to look: beside
// the program (a build), then under the prefix's lib/com.corvane.app (installed).
std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative);

}  // namespace corvane::platform
