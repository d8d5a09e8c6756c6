/*
 * Builds the media library answer from the disk in three stages. walk_library_dir collects the
 * regular files below the output folder, list_library_items_in keeps those with a known extension
 * and a URL, fills an item for each and sorts by time, and library_items_json renders the result.
 * A folder that cannot be read during the walk ends the listing with an error, while a file that
 * cannot be classified or addressed is just left out. Nothing is cached between calls.
 */
#include "library/library_listing.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "state/path_text.hpp"
#include "state/profile_settings.hpp"
#include "base/text.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Searched linearly with the lower-cased extension, so entries must be lower case; the array size
// has to change along with the entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kMediaKinds = {{
    {"png", "image"},  {"jpg", "image"}, {"jpeg", "image"}, {"gif", "image"}, {"bmp", "image"}, {"svg", "image"},
    {"webp", "image"}, {"mp4", "video"}, {"mov", "video"},  {"mkv", "video"}, {"avi", "video"}, {"m4v", "video"},
    {"webm", "video"}, {"pdf", "file"},  {"txt", "file"},   {"csv", "file"},  {"tsv", "file"},  {"xml", "file"},
    {"log", "file"},   {"doc", "file"},  {"xls", "file"},   {"ppt", "file"},  {"zip", "file"},  {"md", "file"},
    {"json", "file"},  {"html", "file"}, {"docx", "file"},  {"xlsx", "file"}, {"pptx", "file"},
}};

// A folder's identity after following links, for spotting a link back to an ancestor.
using FolderKey = std::pair<dev_t, ino_t>;

// Uses stat, not lstat, so a link and its target give the same device and inode pair; the walk's
// loop check relies on that equality.
std::optional<FolderKey> folder_key(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderKey{info.st_dev, info.st_ino};
}

// An unreadable file and a time before 1970 both count as 0, which sorts them last.
std::int64_t modified_seconds(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

std::string utf8_or_empty(const std::string& bytes) { return is_valid_utf8(bytes) ? bytes : std::string(); }

}  // namespace

std::optional<std::string> file_extension(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and ".profile" gives none; "name." gives an empty extension, which
  // matches no media kind.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> library_media_kind(const fs::path& file) {
  auto extension = file_extension(file);
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  std::string lower = ascii_lower(*extension);
  for (const auto& [ext, kind] : kMediaKinds) {
    if (ext == lower) return std::string(kind);
  }
  return std::nullopt;
}

std::string percent_encode_component(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned is needed so that bytes above 0x7F index kHex correctly: 0xE9 >> 4 is 14, 'E', and
  // 0xE9 & 0xF is 9, giving "%E9".
  for (unsigned char c : bytes) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> library_url(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  // Matches whole components, so root "/out" does not accept "/output/a.png". For root "/out/" and
  // file "/out/a b/c.png" the loop leaves f at "a b", and the URL becomes "/library/a%20b/c.png".
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *f != *r) return std::nullopt;
    ++f;
  }
  std::string url = "/library";
  bool any = false;
  for (; f != file.end(); ++f) {
    const std::string& component = f->native();
    if (component.empty()) continue;
    if (!is_valid_utf8(component)) return std::nullopt;
    url += "/" + percent_encode_component(component);
    any = true;
  }
  if (!any) return std::nullopt;
  return url;
}

Status walk_library_dir(const fs::path& folder, std::vector<fs::path>& files) {
  struct Frame {
    fs::path path;
    fs::directory_iterator it;
    FolderKey key;
  };
  std::vector<Frame> stack;
  // Opens `dir` and pushes it, unless it is missing, unreadable as metadata, or one of the open folders.
  auto enter = [&](const fs::path& dir) -> Status {
    std::error_code error;
    (void)fs::status(dir, error);
    auto key = folder_key(dir);
    if (error || !key) return {};
    // Compares with the open folders only, that is, the ancestors of dir. A folder reached by two
    // separate links is therefore walked twice, but a loop ends.
    for (const auto& frame : stack) {
      if (frame.key == *key) return {};
    }
    fs::directory_iterator it(dir, error);
    if (error) return fail(fmt::format("Cannot read dir {}: {}", quoted_path(dir), system_error_text(error)));
    stack.push_back(Frame{dir, std::move(it), *key});
    return {};
  };
  if (auto entered = enter(folder); !entered) return entered;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The path is copied before the increment, which replaces the entry the iterator points at.
    // Advancing first also leaves this frame at its next entry when a subfolder is pushed on top
    // of it.
    fs::path entry = top.it->path();
    std::error_code error;
    top.it.increment(error);
    if (error) {
      return fail(fmt::format("Cannot read entry in {}: {}", quoted_path(top.path), system_error_text(error)));
    }
    std::error_code type_error;
    auto status = fs::status(entry, type_error);
    if (type_error) continue;
    if (fs::is_directory(status)) {
      // `top` may move when the stack grows; nothing of it is used after this.
      if (auto entered = enter(entry); !entered) return entered;
    } else if (fs::is_regular_file(status)) {
      files.push_back(std::move(entry));
    }
  }
  return {};
}

Result<std::vector<LibraryItem>> list_library_items_in(const fs::path& root) {
  std::vector<fs::path> files;
  if (auto walked = walk_library_dir(root, files); !walked) return fail(walked.error());
  std::vector<LibraryItem> items;
  for (const auto& file : files) {
    auto kind = library_media_kind(file);
    if (!kind) continue;
    auto url = library_url(root, file);
    if (!url) continue;
    LibraryItem item;
    item.path = path_text(file);
    std::string name = file.filename().string();
    item.file_name = is_valid_utf8(name) ? name : "unknown";
    item.media_type = *kind;
    item.url = *url;
    item.modified_unix = modified_seconds(file);
    // The name of the folder directly holding the file: "/out/day1/a.png" gives "day1", and a file
    // lying in the root gets the root's own name.
    item.date_folder = utf8_or_empty(file.parent_path().filename().string());
    items.push_back(std::move(item));
  }
  // Files of the same second keep their walk order.
  std::stable_sort(items.begin(), items.end(),
                   [](const LibraryItem& a, const LibraryItem& b) { return a.modified_unix > b.modified_unix; });
  return items;
}

Result<std::vector<LibraryItem>> list_library_items(WorkerState& state) {
  return list_library_items_in(current_output_dir(state));
}

std::string library_items_json(const std::vector<LibraryItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    list.push_back({{"path", item.path},
                    {"fileName", item.file_name},
                    {"mediaType", item.media_type},
                    {"url", item.url},
                    {"modifiedUnix", item.modified_unix},
                    {"dateFolder", item.date_folder}});
  }
  // Compact output; the replace handler substitutes U+FFFD for invalid UTF-8, where the default
  // handler would throw.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane
