/*
 * Turns a path given as text into one the desktop's opener is asked to open. Files go through
 * checked_output_file, which resolves links and admits only listed extensions; folders go through
 * folder_to_show, which accepts a folder or a file inside it. The opener is called only after the
 * check has succeeded, and a failed check returns its own message instead.
 */
#include "media_library/open_paths.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "media_library/library_listing.hpp"
#include "runtime/desktop_services.hpp"
#include "state/path_text.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Separate from the library's media kinds: svg, html and m4v files are listed there but refused
// here. Entries must be lower case to match.
constexpr std::array<std::string_view, 48> kOpenableExtensions = {
    "txt", "md",  "markdown", "csv",  "tsv", "json", "jsonl", "ndjson", "xml",  "yaml", "yml",  "log",
    "srt", "vtt", "rtf",      "pdf",  "doc", "docx", "xls",   "xlsx",   "ppt",  "pptx", "odt",  "ods",
    "odp", "png", "jpg",      "jpeg", "gif", "webp", "bmp",   "tif",    "tiff", "avif", "heic", "ico",
    "mp3", "wav", "m4a",      "aac",  "ogg", "flac", "mp4",   "webm",   "mov",  "mkv",  "avi",  "zip",
};

constexpr const char* kNotAFile = "Không phải file (thư mục hoặc bundle) — dùng \"Mở thư mục chứa\".";
constexpr const char* kNoExtension = "File không có phần mở rộng — không mở. Dùng \"Mở thư mục chứa\".";
constexpr const char* kUnsupportedExtension =
    "Không mở file .{} — chỉ mở được tài liệu để xem. Dùng \"Mở thư mục chứa\".";

}  // namespace

std::string strip_verbatim_prefix(std::string text) {
  // The longer prefix goes first, as the shorter one matches it too: "\\?\UNC\srv\a" becomes
  // "\\srv\a", and "\\?\C:\a" becomes "C:\a".
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

Result<std::string> checked_output_file(std::string_view path) {
  std::string_view trimmed = trim_text(path);
  if (trimmed.empty()) return fail("Đường dẫn rỗng");
  std::error_code error;
  // canonical follows links, so the extension tested later is the target's: a link "a.txt" to
  // "run.sh" is judged as "sh". It fails when the path does not exist.
  fs::path resolved = fs::canonical(fs::path(std::string(trimmed)), error);
  if (error) return fail(fmt::format("Không đọc được file: {}", system_error_text(error)));
  auto status = fs::status(resolved, error);
  if (error) return fail(fmt::format("Không đọc được file: {}", system_error_text(error)));
  // Tested before the extension, so a folder named "x.pdf" gets the message about not being a
  // file.
  if (!fs::is_regular_file(status)) return fail(kNotAFile);
  auto extension = file_extension(resolved);
  if (!extension || !is_valid_utf8(*extension)) return fail(kNoExtension);
  std::string lower = *extension;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool listed = false;
  for (auto allowed : kOpenableExtensions) listed = listed || allowed == lower;
  if (!listed) return fail(fmt::format(fmt::runtime(kUnsupportedExtension), lower));
  return strip_verbatim_prefix(path_text(resolved));
}

Status open_output_file(Opener& opener, std::string_view path) {
  auto file = checked_output_file(path);
  if (!file) return fail(file.error());
  if (auto opened = opener.open_path(*file); !opened)
    return fail(fmt::format("Không mở được file: {}", opened.error()));
  return {};
}

Result<fs::path> folder_to_show(std::string_view path) {
  std::string_view trimmed = trim_text(path);
  if (trimmed.empty()) return fail("Path cannot be empty");
  fs::path given(std::string{trimmed});
  std::error_code error;
  // Made absolute first, so a bare file name in the working folder still has a parent.
  fs::path absolute = fs::absolute(given, error);
  if (error) absolute = given;
  fs::path folder = absolute;
  // For "/w/a.txt" the folder becomes "/w". A missing path is not a regular file, so it stays as
  // it is and is refused by the directory test below.
  if (fs::is_regular_file(absolute, error)) {
    folder = absolute.parent_path();
    if (folder.empty()) return fail(fmt::format("Cannot resolve parent folder for {}", trimmed));
  }
  if (!fs::is_directory(folder, error)) {
    // The folder as the caller named it, unless it is the parent of a file.
    const std::string shown = folder == absolute ? std::string(trimmed) : path_text(folder);
    return fail(fmt::format("Folder does not exist: {}", shown));
  }
  return folder;
}

Status open_folder_path(Opener& opener, std::string_view path) {
  auto folder = folder_to_show(path);
  if (!folder) return fail(folder.error());
  if (auto opened = opener.open_path(path_text(*folder)); !opened) {
    return fail(fmt::format("Failed to open folder {}: {}", quoted_path(*folder), opened.error()));
  }
  return {};
}

}  // namespace corvane
