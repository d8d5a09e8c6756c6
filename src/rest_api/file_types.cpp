/*
 * Picks a content type from a file's name alone, without opening the file. The extension is cut
 * from the last path component, lower-cased and looked up in a small table, with a general binary
 * type for whatever doesn't match.
 */
#include "rest_api/file_types.hpp"

#include <array>
#include <string>
#include <utility>

namespace corvane {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kMimeTable{{
    {"md", "text/markdown; charset=utf-8"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"m4v", "video/x-m4v"},
    {"webm", "video/webm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
    {"log", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"tsv", "text/tab-separated-values; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

}  // namespace

std::string_view mime_type_for_extension(std::string_view path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. Cutting here first keeps a dot in a folder name out of the search.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  auto dot = name.rfind('.');
  // A dot at the start marks a hidden file and not an extension: ".png" gets the general type,
  // "a.png" gets image/png.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  std::string_view extension = name.substr(dot + 1);
  // The table's keys have 2 to 4 letters, so other lengths skip the copy and search. Adding a
  // longer or shorter key means widening this range too.
  if (extension.size() < 2 || extension.size() > 4) return kOctetStream;
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [key, type] : kMimeTable) {
    // The view points at a string literal, so it stays valid after the call.
    if (key == lowered) return type;
  }
  return kOctetStream;
}
}  // namespace corvane
