/*
 * Works out from the running executable's folder where shipped files may lie. It only builds paths
 * and does not check that the files exist, so a caller has to try them in order.
 */
#include "platform/program_files.hpp"

#include <algorithm>
#include <system_error>

#include "base/app_identity.hpp"

namespace corvane::platform {

std::filesystem::path self_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative) {
  const auto exe_dir = self_executable().parent_path();
  // Normalising is purely textual: for a program in /opt/x/bin the second path begins with
  // /opt/x/lib.
  return {(exe_dir / relative).lexically_normal(),
          (exe_dir / ".." / "lib" / kAppIdentifier / relative).lexically_normal()};
}

std::vector<std::filesystem::path> shipped_file_candidates(const std::filesystem::path& relative,
                                                           const std::filesystem::path& tree,
                                                           const std::filesystem::path& built) {
  auto candidates = shipped_file_candidates(relative);
  const auto exe_dir = self_executable().parent_path();
  std::error_code ec;
  const auto canonical_tree = std::filesystem::weakly_canonical(tree, ec);
  // Compares whole path components, so the tree /a/build contains /a/build/tests but not
  // /a/build2. An empty tree would match every folder, hence the check for it below.
  const auto [tree_end, exe_end] =
      std::mismatch(canonical_tree.begin(), canonical_tree.end(), exe_dir.begin(), exe_dir.end());
  if (!ec && !canonical_tree.empty() && tree_end == canonical_tree.end()) candidates.push_back(built);
  return candidates;
}

}  // namespace corvane::platform
