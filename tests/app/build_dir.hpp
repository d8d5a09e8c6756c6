#pragma once
// The build folder of the tests that look at the built programs.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::testing {

// From the environment, else two folders above this test's executable.
inline std::string build_dir() {
  if (const char* dir = std::getenv("CORVANE_BUILD_DIR"); dir && *dir) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string();
}

}  // namespace corvane::testing
