/*
 * Lists the output folder as media items and writes them as JSON. walk_files does the disk work,
 * calling a visitor for each regular file with the metadata it has just read; walk_library_dir
 * uses it to collect bare paths, list_library_items_in to build items on the spot and then sort
 * them. An entry without readable metadata is passed over, but a folder that cannot be opened or
 * read ends the whole listing, and the items gathered so far are dropped.
 */
#include "media_library/library_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "state/path_text.hpp"
#include "state/profile_settings.hpp"
#include "types/json/writer.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// An extension absent here keeps a file out of the listing altogether. Keys must be lower case,
// since the lookup lower-cases only the file's side.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kMediaKinds = {{
    {"png", "image"},  {"jpg", "image"}, {"jpeg", "image"}, {"gif", "image"}, {"bmp", "image"}, {"svg", "image"},
    {"webp", "image"}, {"mp4", "video"}, {"mov", "video"},  {"mkv", "video"}, {"avi", "video"}, {"m4v", "video"},
    {"webm", "video"}, {"pdf", "file"},  {"txt", "file"},   {"csv", "file"},  {"tsv", "file"},  {"xml", "file"},
    {"log", "file"},   {"doc", "file"},  {"xls", "file"},   {"ppt", "file"},  {"zip", "file"},  {"md", "file"},
    {"json", "file"},  {"html", "file"}, {"docx", "file"},  {"xlsx", "file"}, {"pptx", "file"},
}};

// A folder's identity after following links, for spotting a link back to an ancestor.
using FolderKey = std::pair<dev_t, ino_t>;

std::int64_t modified_seconds(const struct stat& info) {
  return info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// Reads errno, so it must run before any other call that could change it.
std::error_code last_error() { return {errno, std::system_category()}; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every regular file below `folder`, with the metadata of the one `stat` it takes (links followed): depth first in
// listing order, folders entered through the descriptor of their parent, a folder that is one of the open ones
// (a link back to an ancestor) not entered again.
template <typename Visit>
Status walk_files(const fs::path& folder, Visit&& visit) {
  // Each frame keeps its folder open, so the descriptors in use grow with the depth of the tree,
  // not with its file count; popping a frame closes its folder.
  struct Frame {
    fs::path path;
    std::unique_ptr<DIR, DirCloser> dir;
    FolderKey key;
  };
  std::vector<Frame> stack;
  // Opens the folder `name` of the open folder `parent` (or the path itself) and pushes it.
  auto enter = [&](fs::path path, int parent, const char* name, const struct stat& info) -> Status {
    FolderKey key{info.st_dev, info.st_ino};
    // With "/out/a/back" linking to "/out", the key of "/out" is found on the stack and the link
    // is passed over with success. A folder linked from two siblings is still walked twice, as the
    // first visit has been popped by then.
    for (const auto& frame : stack) {
      if (frame.key == key) return {};
    }
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      // fdopendir takes over the descriptor only on success, so here it is closed by hand, and
      // after the error has been saved because close may change errno.
      auto error = last_error();
      if (fd >= 0) ::close(fd);
      return fail(fmt::format("Cannot read dir {}: {}", quoted_path(path), system_error_text(error)));
    }
    stack.push_back(Frame{std::move(path), std::unique_ptr<DIR, DirCloser>(dir), key});
    return {};
  };
  struct stat info {};
  // A missing root, or one whose metadata cannot be read, holds nothing.
  if (::stat(folder.c_str(), &info) != 0) return {};
  // AT_FDCWD lets the root, which has no open parent, go through the same openat call; a relative
  // root resolves against the working folder.
  if (auto entered = enter(folder, AT_FDCWD, folder.c_str(), info); !entered) return entered;
  while (!stack.empty()) {
    Frame& top = stack.back();
    // readdir returns null both at the end and on failure; zeroing errno first is what tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(top.dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return fail(fmt::format("Cannot read entry in {}: {}", quoted_path(top.path), system_error_text(last_error())));
      }
      stack.pop_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int dir_fd = ::dirfd(top.dir.get());
    // Flag 0 follows links. An entry whose metadata cannot be read, such as a dangling link, is
    // skipped rather than failing the listing.
    if (dir_fd < 0 || ::fstatat(dir_fd, entry->d_name, &info, 0) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // `top` may move when the stack grows; nothing of it is used after this.
      if (auto entered = enter(top.path / name, ::dirfd(top.dir.get()), entry->d_name, info); !entered) {
        return entered;
      }
    } else if (S_ISREG(info.st_mode)) {
      visit(top.path / name, info);
    }
  }
  return {};
}

std::string utf8_or_empty(const std::string& bytes) { return is_valid_utf8(bytes) ? bytes : std::string(); }

}  // namespace

std::optional<std::string> file_extension(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  // In ".env" the only dot is at 0, so there is no extension; "a.b.PNG" gives "PNG", its case left
  // to the caller.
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
  for (unsigned char c : bytes) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes "%20".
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
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    // Whole components are compared, so "/out2/a.png" is not below "/out".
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
  // With nothing left below the root, as when file equals root, there is no URL.
  if (!any) return std::nullopt;
  return url;
}

Status walk_library_dir(const fs::path& folder, std::vector<fs::path>& files) {
  return walk_files(folder, [&](fs::path file, const struct stat&) { files.push_back(std::move(file)); });
}

Result<std::vector<LibraryItem>> list_library_items_in(const fs::path& root) {
  std::vector<LibraryItem> items;
  auto walked = walk_files(root, [&](const fs::path& file, const struct stat& info) {
    auto kind = library_media_kind(file);
    if (!kind) return;
    auto url = library_url(root, file);
    if (!url) return;
    LibraryItem item;
    item.path = path_text(file);
    std::string name = file.filename().string();
    item.file_name = is_valid_utf8(name) ? name : "unknown";
    item.media_type = *kind;
    item.url = std::move(*url);
    item.modified_unix = modified_seconds(info);
    item.date_folder = utf8_or_empty(file.parent_path().filename().string());
    items.push_back(std::move(item));
  });
  if (!walked) return fail(walked.error());
  // Sorted by moving each item once: the stable sort runs over (time, position) pairs.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(items[i].modified_unix, i);
  // Times 5, 9, 5 at positions 0, 1, 2 become (9,1), (5,0), (5,2): newest first, equal times in
  // walk order. Each position occurs once, so no item is moved from twice below.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<LibraryItem> sorted;
  sorted.reserve(items.size());
  for (const auto& [time, i] : order) sorted.push_back(std::move(items[i]));
  return sorted;
}

Result<std::vector<LibraryItem>> list_library_items(SettingsPart& state) {
  return list_library_items_in(current_output_dir(state));
}

std::string library_items_json(const std::vector<LibraryItem>& items) {
  // The 2 is for the brackets. The total is only a reservation, so a low estimate costs a
  // reallocation, not correctness.
  std::size_t size = 2;
  for (const auto& item : items) {
    size +=
        item.path.size() + item.file_name.size() + item.media_type.size() + item.url.size() + item.date_folder.size();
  }
  std::string out;
  out.reserve(size + items.size() * 120);  // keys, quotes, the number; escapes may add a little
  // The listing's texts are UTF-8 already; any other is written in its lossy form, never as broken JSON.
  auto text = [&](std::string_view key, const std::string& value) {
    out += key;
    if (is_valid_utf8(value)) {
      json::append_escaped(out, value);
    } else {
      json::append_escaped(out, utf8_lossy(value));
    }
  };
  out.push_back('[');
  for (const auto& item : items) {
    // The address comparison spots the first item, which takes no comma; an empty list never gets
    // here and yields "[]".
    if (&item != items.data()) out.push_back(',');
    // The key argument carries the punctuation too: this one opens the object, and the later ones
    // start with the separating comma.
    text("{\"path\":", item.path);
    text(",\"fileName\":", item.file_name);
    text(",\"mediaType\":", item.media_type);
    text(",\"url\":", item.url);
    out += ",\"modifiedUnix\":";
    out += std::to_string(item.modified_unix);
    text(",\"dateFolder\":", item.date_folder);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane
