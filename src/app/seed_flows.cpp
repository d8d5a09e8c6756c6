#include "app/seed_flows.hpp"

#include <cstdio>
#include <vector>

#include "state/path_text.hpp"

namespace corvane {

void seed_builtin_flows(const std::optional<std::filesystem::path>& bundled, const std::filesystem::path& user_flows) {
  if (!bundled || same_path(*bundled, user_flows)) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*bundled, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& source = it->path();
    if (!source.has_filename() || source.extension() != ".json") continue;
    auto destination = user_flows / source.filename();
    std::error_code exists_ec;
    auto status = std::filesystem::symlink_status(destination, exists_ec);
    if (!exists_ec && status.type() != std::filesystem::file_type::not_found) continue;  // leave it untouched
    std::error_code copy_ec;
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::none, copy_ec);
    if (copy_ec) {
      std::fprintf(stderr, "[flows] cannot seed %s into user flows dir: %s\n", source.filename().c_str(),
                   copy_ec.message().c_str());
    }
  }
}

}  // namespace corvane
