#pragma once
// Files served by the file routes: opened once, confined to their root whatever links lie between, checked to be
// regular files outside the app's private data, and sent from the descriptor.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/owned_fd.hpp"
#include "rest_api/http_types.hpp"

namespace corvane {

// A folder the route serves from, open, with its real path and the private folders below it.
struct ServedRoot {
  OwnedFd fd;
  std::filesystem::path real;
  std::vector<std::filesystem::path> kept_out;  // private folders that are the root or lie inside it
};

// Any thread; blocks on metadata I/O. Opens `root` (links followed); none when it is not a reachable folder.
// `resolved_private` is the answer of resolved_private_folders.
std::optional<ServedRoot> open_served_root(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& resolved_private);

// Why a file is not served.
enum class OpenRefusal {
  missing,      // cannot be opened, or not a regular file
  outside,      // leads out of the folder it is opened beneath
  private_data  // lies in the app's private data
};

// A file opened to be served, with the real path it was opened at.
struct ServedFile {
  std::shared_ptr<FileBody> body;
  std::filesystem::path real;
};

// Any thread; never blocks on a FIFO or a device. Opens `relative` beneath the folder open at `dir_fd` (the root's
// own descriptor, or one opened beneath it), checks with fstat that it is a regular file and, by the path the
// descriptor names, that it lies in none of the private folders below the root.
std::expected<ServedFile, OpenRefusal> open_served_file(const ServedRoot& root, int dir_fd, std::string_view relative);

// A 200 answer sending `file` with the MIME type of the file name `name`, "X-Content-Type-Options: nosniff", a sandbox
// policy for active types (HTML, SVG, XML), and the cache header when `cache` is set.
HttpResponse served_file_response(std::shared_ptr<FileBody> file, std::string_view name, bool cache);

}  // namespace corvane
