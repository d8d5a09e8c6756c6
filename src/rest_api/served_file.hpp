#pragma once
// Files served by the file routes: paths resolved and confined component by component, then opened without
// blocking, checked to be regular and still inside their folder, and sent from the descriptor.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rest_api/http_types.hpp"

namespace corvane {

// Any thread; blocks on the file system. The path made absolute with every link followed; none when it does not
// exist, cannot be reached or holds a NUL byte.
std::optional<std::filesystem::path> resolve_existing(std::string_view path);
std::optional<std::filesystem::path> resolve_existing(const std::filesystem::path& path);

// Pure. Whether the components of `folder` are a leading run of those of `path` (both resolved).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Why a resolved path is not served.
enum class OpenRefusal {
  unreadable,  // cannot be opened, or not a regular file
  outside,     // once open, the file no longer lies inside any of the folders
};

// Any thread; never blocks on a FIFO or a device. Opens the resolved `path` read-only and non-blocking, checks
// with fstat that it is a regular file and through /proc/self/fd that it still lies inside one of the resolved
// `folders`.
std::expected<std::shared_ptr<FileBody>, OpenRefusal> open_served_file(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// A 200 answer sending `file` with the MIME type of `resolved`, "X-Content-Type-Options: nosniff", a sandbox
// policy for active types (HTML, SVG, XML), and the cache header when `cache` is set.
HttpResponse served_file_response(std::shared_ptr<FileBody> file, const std::filesystem::path& resolved, bool cache);

}  // namespace corvane
