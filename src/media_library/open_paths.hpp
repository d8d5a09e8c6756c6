#pragma once
// Opening one result document with its default program, and showing a folder in the file browser.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

class Opener;

// Pure. A verbatim prefix "\\?\UNC\" becomes "\\", a prefix "\\?\" is removed; other texts are unchanged.
std::string strip_verbatim_prefix(std::string text);

// Blocks on the file system. The resolved path of a document `open_output_file` may open, in the order of checks:
// "Đường dẫn rỗng", "Không đọc được file: {}", not a regular file, no extension, an extension outside the list.
Result<std::string> checked_output_file(std::string_view path);

// Checks the path, then asks `opener` to open it; "Không mở được file: {}" when it cannot.
Status open_output_file(Opener& opener, std::string_view path);

// Blocks on the file system. The folder `open_folder_path` shows: the trimmed path, or for a file its parent; a
// relative path counts from the working folder. "Path cannot be empty", "Cannot resolve parent folder for {}",
// "Folder does not exist: {}".
Result<std::filesystem::path> folder_to_show(std::string_view path);

// Finds the folder, then asks `opener` to show it; "Failed to open folder {}: {}" when it cannot.
Status open_folder_path(Opener& opener, std::string_view path);

}  // namespace corvane
