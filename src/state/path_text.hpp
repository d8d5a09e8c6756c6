#pragma once
// Paths as the settings and error texts show them, and the component-wise path comparison.

#include <filesystem>
#include <string>

namespace corvane {

// The path as UTF-8 text, each ill-formed sequence replaced by U+FFFD (utf8_lossy).
std::string path_text(const std::filesystem::path& path);

// The quoted, escaped form used inside error texts: between double quotes, each backslash doubled.
std::string quoted_path(const std::filesystem::path& path);

// Equal component by component: trailing or doubled separators and inner "." make no difference, letter case
// and ".." do.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The system's text for an error code, e.g. "Permission denied (os error 13)".
std::string system_error_text(const std::error_code& error);

}  // namespace corvane
