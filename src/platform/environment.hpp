#pragma once
// Reading the process environment: the one place that calls getenv. Nothing writes it; a child gets its own
// environment through its spawn's list (process.hpp).

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// Any thread. The variable's bytes when it is set (possibly empty); none when unset.
std::optional<std::string> environment_value(const char* name);

// Any thread. The variable's value when it is set and valid UTF-8, unchanged (no trimming); otherwise none.
std::optional<std::string> environment_text(const char* name);

// Any thread. The variable's value when it is set and not empty, whatever its bytes; otherwise none.
std::optional<std::string> environment_nonempty(const char* name);

// Any thread. The home folder: HOME, else USERPROFILE, when set (whatever the content); otherwise none.
std::optional<std::filesystem::path> home_folder();

}  // namespace corvane::platform
