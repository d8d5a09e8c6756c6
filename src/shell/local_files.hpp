#pragma once
// The asset protocol: local files served to the window, only below the scope's folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace corvane {

// Where the asset protocol may serve from. A file inside one of `private_folders` (app-data, the profiles
// folders) is served only through a root that lies strictly inside that folder (the flow covers and the media
// folder inside app-data), never through a root that contains it (an output folder set to the home folder).
// Outside the roots, a raster image (png, jpg, jpeg, gif, webp, bmp) that `granted` names, the user having chosen
// it in a native dialog, is served too, unless it lies inside a private folder.
struct AssetScope {
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> private_folders;
  std::function<bool(const std::filesystem::path&)> granted;
};

// An opened regular file and the span of it to send.
struct LocalFileAnswer {
  int status = 200;
  OwnedFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string content_type;
  std::string content_range;  // set for 206 answers
  std::uint64_t total_size = 0;
};

inline constexpr std::string_view kTraversalRefused =
    "cannot traverse directory, rewrite the path without the use of `../`";
inline constexpr std::string_view kOutsideScope = "asset protocol not configured to allow the path: ";

// Any thread; blocks on metadata I/O only, never on a FIFO or a device. Opens the file named by `request_path`
// (the percent-encoded absolute path, as the address carries it, with or without its leading "/") when its real
// path, taken again from the opened descriptor, is a regular file that `scope` allows. `range` is the request's
// "range" header value or empty. Answers the refusal text otherwise.
Result<LocalFileAnswer> open_local_file(const AssetScope& scope, std::string_view request_path, std::string_view range);

}  // namespace corvane
