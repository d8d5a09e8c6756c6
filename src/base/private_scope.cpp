#include "base/private_scope.hpp"

namespace corvane {

namespace fs = std::filesystem;

bool path_strictly_inside(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // trailing separator of the root
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();
}

bool private_scope_allows(const std::vector<fs::path>& roots, const std::vector<fs::path>& private_folders,
                          const fs::path& real) {
  std::vector<fs::path> folders;
  for (const auto& folder : private_folders) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(folder, ec);
    if (!ec && !resolved.empty()) folders.push_back(std::move(resolved));
  }
  for (const auto& root : roots) {
    std::error_code ec;
    auto real_root = fs::canonical(root, ec);
    if (ec || !path_strictly_inside(real_root, real)) continue;
    bool kept_out = false;
    for (const auto& folder : folders) {
      if (path_strictly_inside(folder, real) && !path_strictly_inside(folder, real_root)) kept_out = true;
    }
    if (!kept_out) return true;
  }
  return false;
}

}  // namespace corvane
