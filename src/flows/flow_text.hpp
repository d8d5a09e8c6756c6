#pragma once
// Byte-level helpers for flow files: UTF-8 checks, lossy path text, whole-file reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::flows {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `s` without Unicode white space at either end (`s` must be UTF-8).
std::string_view trim_white_space(std::string_view s);

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Any thread; blocks on disk I/O. The whole file as UTF-8 text, or the cause: a missing file, a folder, a read
// error, or bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Any thread. True when the file's metadata can be read (following links), whatever its kind.
bool path_exists(const std::filesystem::path& path);

// Last-write time in whole seconds since 1970, or 0 when it cannot be read or lies before 1970.
long long modified_seconds(const std::filesystem::path& path);

}  // namespace corvane::flows
