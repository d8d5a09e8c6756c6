#pragma once
// XDG base directories and the application's folders under them.

#include <filesystem>

#include "base/result.hpp"

namespace corvane::platform {

inline constexpr const char* kAppIdentifier = "com.corvane.app";

// Any thread. $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; an error when neither is known.
Result<std::filesystem::path> xdg_data_home();

// Any thread. $XDG_CONFIG_HOME when absolute, else $HOME/.config.
Result<std::filesystem::path> xdg_config_home();

// Any thread. The application-data folder: xdg_data_home() / "com.corvane.app".
Result<std::filesystem::path> app_data_dir();

}  // namespace corvane::platform
