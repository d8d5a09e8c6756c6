#pragma once
// Paths the user chose in a native dialog during this run: the only paths page-named file commands may touch.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace corvane {

inline constexpr std::size_t kDocumentReadLimit = 16u << 20;  // 16 MiB: prompt and flow files

// Any thread. Records `path` as chosen in a dialog (the dialogs' test seam records through here too).
void grant_dialog_path(const std::filesystem::path& path);

// Any thread. Answers "The path was not chosen in a dialog: {path}" unless `path` was granted in this run.
Status check_dialog_path(const std::filesystem::path& path);

// Any thread; blocks on disk I/O, never on a FIFO or a device. Reads the regular file at `path` whole: opened
// without blocking, checked with fstat, refused past `limit` bytes ("The file is larger than {n} MiB") and when it
// is not a regular file ("Not a regular file: {path}").
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace corvane
