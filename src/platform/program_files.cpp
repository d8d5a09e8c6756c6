#include "platform/program_files.hpp"

#include <system_error>

namespace corvane::platform {

std::filesystem::path self_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative) {
  const auto exe_dir = self_executable().parent_path();
  return {(exe_dir / relative).lexically_normal(), (exe_dir / ".." / "lib/com.corvane.app" / relative).lexically_normal()};
}

}  // namespace corvane::platform
