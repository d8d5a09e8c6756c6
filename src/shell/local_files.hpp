#pragma once
// The asset protocol: local files served to the window, only below the scope's folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct LocalFileAnswer {
  int status = 200;
  std::string bytes;
  std::string content_type;
  std::string content_range;  // set for 206 answers
  std::uintmax_t total_size = 0;
};

inline constexpr std::string_view kTraversalRefused =
    "cannot traverse directory, rewrite the path without the use of `../`";
inline constexpr std::string_view kOutsideScope = "asset protocol not configured to allow the path: ";

// Any thread; blocks on disk I/O. Serves the file named by `request_path` (the percent-encoded absolute path, as
// the address carries it, with or without its leading "/") when it resolves to a regular file inside one of
// `roots`. `range` is the request's "range" header value or empty. Answers the refusal text otherwise.
Result<LocalFileAnswer> serve_local_file(const std::vector<std::filesystem::path>& roots, std::string_view request_path,
                                         std::string_view range);

}  // namespace corvane
