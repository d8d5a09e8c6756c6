/*
 * Formats paths and system errors for messages, and compares paths by their cleaned lists of
 * components without touching the disk.
 */
#include "state/path_text.hpp"

#include <vector>

#include "base/text.hpp"

namespace corvane {
namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const auto& text = part.native();
    // A trailing separator yields an empty last component, so "a/" and "a" give the same list.
    if (text.empty()) continue;
    // Only a leading "." of a relative path is kept: "a/./b" equals "a/b", but "./a" differs from
    // "a".
    if (text == "." && !(out.empty() && path.is_relative())) continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path_text(path)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::string system_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace corvane
