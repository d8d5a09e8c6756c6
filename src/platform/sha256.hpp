#pragma once
// SHA-256 digests in lower-case hexadecimal (GLib).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::platform {

// Pure. The 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Any thread; reads the file in pieces. Its digest, or the system error's text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace corvane::platform
