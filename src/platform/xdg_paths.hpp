#pragma once
// XDG base directories and the application's folders under them.

#include <filesystem>
#include <optional>

#include "base/app_identity.hpp"
#include "base/result.hpp"

namespace corvane::platform {

// Any thread. $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; an error when neither is known.
Result<std::filesystem::path> xdg_data_home();

// Any thread. $XDG_CONFIG_HOME when absolute, else $HOME/.config.
Result<std::filesystem::path> xdg_config_home();

// Any thread. $XDG_CACHE_HOME when absolute, else $HOME/.cache.
Result<std::filesystem::path> xdg_cache_home();

// Any thread. $XDG_RUNTIME_DIR when it is an absolute path; none otherwise.
std::optional<std::filesystem::path> xdg_runtime_dir();

// Any thread. A base directory that is always a path: the answer of `resolved`, else "/" / `below_home` (no
// HOME at all, as in a bare service environment).
std::filesystem::path xdg_or_root(const Result<std::filesystem::path>& resolved, const char* below_home);

// Any thread. The application-data folder: xdg_data_home() / the application's identifier.
Result<std::filesystem::path> app_data_dir();

}  // namespace corvane::platform
