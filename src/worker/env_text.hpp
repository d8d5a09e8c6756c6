#pragma once
// Reading environment variables and paths as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Any thread. The value of `name` when it is set and valid UTF-8, unchanged; otherwise none.
std::optional<std::string> env_text(const char* name);

// The home folder: HOME, else USERPROFILE, when set (whatever the content); otherwise none.
std::optional<std::filesystem::path> home_folder();

}  // namespace corvane
