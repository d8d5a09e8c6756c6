#pragma once
// Byte-level helpers for flow files: whole-file reads and file times.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"
#include "state/path_text.hpp"

namespace corvane::flows {

// Any thread; blocks on disk I/O. The whole file as UTF-8 text, or the cause: a missing file, a folder, a read
// error, or bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Any thread; never blocks on a FIFO or a device. A stored flow file, directly inside its folder, as UTF-8 text:
// refused when a link leads out of the folder, when it is not a regular file or past the flow read limit (16 MiB).
Result<std::string> read_stored_flow(const std::filesystem::path& path);

// Any thread. True when the file's metadata can be read (following links), whatever its kind.
bool path_exists(const std::filesystem::path& path);

// Last-write time in whole seconds since 1970, or 0 when it cannot be read or lies before 1970.
long long modified_seconds(const std::filesystem::path& path);

}  // namespace corvane::flows
