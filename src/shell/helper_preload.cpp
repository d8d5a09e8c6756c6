/*
 * Works out an LD_PRELOAD value in two steps: loaded_library_paths turns sonames into the paths
 * this process has loaded, and preload_value merges such paths with an existing value. Neither
 * changes the environment; the result is only returned.
 */
#include "shell/helper_preload.hpp"

#include <link.h>

#include <algorithm>

namespace corvane {

namespace {

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The loader splits LD_PRELOAD on spaces and colons.
std::vector<std::string> preload_entries(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    auto end = value.find_first_of(" :");
    // Separators in a row give no empty entry: "a: b" yields "a" and "b".
    if (end != 0) out.emplace_back(value.substr(0, end));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::vector<std::string> loaded_library_paths(std::span<const std::string_view> sonames) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The main program is reported with an empty name and is skipped.
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        // Zero continues the walk; any other value would end it.
        return 0;
      },
      &loaded);
  std::vector<std::string> out;
  for (std::string_view soname : sonames) {
    auto found =
        std::find_if(loaded.begin(), loaded.end(), [&](const std::string& path) { return file_name(path) == soname; });
    // A soname that is not loaded is dropped, so the result can be shorter than the input.
    if (found != loaded.end()) out.push_back(*found);
  }
  return out;
}

// For example, "/l/a.so" with current "b.so c.so" gives "/l/a.so:b.so:c.so". A path already in
// current is not added again.
std::optional<std::string> preload_value(const std::vector<std::string>& paths,
                                         const std::optional<std::string>& current) {
  std::vector<std::string> kept = current ? preload_entries(*current) : std::vector<std::string>{};
  std::vector<std::string> entries;
  for (const auto& path : paths) {
    if (path.empty() || path.find_first_of(" :") != std::string::npos) continue;
    if (std::find(entries.begin(), entries.end(), path) != entries.end()) continue;
    if (std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
    entries.push_back(path);
  }
  if (entries.empty()) return std::nullopt;
  std::string value;
  for (const auto& entry : entries) value += (value.empty() ? "" : ":") + entry;
  for (const auto& entry : kept) value += ":" + entry;
  return value;
}

}  // namespace corvane
