#pragma once
// The media library: every image, video and document file below the output folder, newest first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct SettingsPart;

struct LibraryItem {
  std::string path;
  std::string file_name;
  std::string media_type;  // "image", "video" or "file"
  std::string url;         // "/library/" + the percent-encoded path below the output folder
  std::int64_t modified_unix = 0;
  std::string date_folder;
};

// Pure. "image", "video" or "file" by the file name's extension (ASCII case ignored), or none.
std::optional<std::string> library_media_kind(const std::filesystem::path& file);

// Pure. The extension after the last dot of the name; none without a dot or when the only dot comes first.
std::optional<std::string> file_extension(const std::filesystem::path& file);

// Pure. Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view bytes);

// Pure. "/library/" + the encoded components of `file` below `root`; none when it is not below `root` or a
// component is not UTF-8.
std::optional<std::string> library_url(const std::filesystem::path& root, const std::filesystem::path& file);

// Blocks on the file system. Appends every regular file below `folder`, depth first in listing order, following
// links; a folder link that leads back to one of its own ancestors is not entered again. A missing folder adds
// nothing. Fails with "Cannot read dir {}: {}" or "Cannot read entry in {}: {}".
Status walk_library_dir(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

// Blocks on the file system. The items below `root`, sorted by modification time, newest first (stable).
Result<std::vector<LibraryItem>> list_library_items_in(const std::filesystem::path& root);

// The listing of the current output folder.
Result<std::vector<LibraryItem>> list_library_items(SettingsPart& state);

// The JSON text of the list, keys in declared order (camelCase).
std::string library_items_json(const std::vector<LibraryItem>& items);

}  // namespace corvane
