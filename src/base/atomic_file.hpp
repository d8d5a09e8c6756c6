#pragma once
// Whole-file rewrites that never leave a half-written file behind.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

// Any thread; blocks on disk I/O. Writes `bytes` to `temp` (default: a hidden sibling of `path`), flushes it to
// disk, gives it `mode` and renames it over `path`. Answers the system error's text on failure; `path` is then
// unchanged.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                         const std::filesystem::path& temp = {});

// Any thread; the whole file as bytes, or the system error's text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace corvane
