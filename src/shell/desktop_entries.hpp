#pragma once
// The program's entries in the desktop: the URL-scheme handler and the start-at-login entry (XDG files).

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// Where the desktop looks for the program's entries.
struct DesktopDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, default ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, default ~/.config
};

// Any thread. The folders from the environment.
DesktopDirs desktop_dirs_from_env();

// Any thread; blocks on disk I/O. Writes `<data_home>/applications/<identifier>.desktop` naming `exe` with the
// link argument and one x-scheme-handler per scheme, and makes it the default handler in
// `<config_home>/mimeapps.list` (other lines of that file are kept). Answers the system error's text.
Status register_url_schemes(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                            const std::filesystem::path& exe, const std::vector<std::string>& schemes);

// Any thread. Whether `<config_home>/autostart/<identifier>.desktop` exists and is not hidden.
Result<bool> autostart_enabled(const DesktopDirs& dirs, const std::string& identifier);

// Any thread; blocks on disk I/O. Writes the autostart entry (no extra arguments).
Status enable_autostart(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                        const std::filesystem::path& exe);

// Any thread; blocks on disk I/O. Removes the autostart entry; a missing entry is success.
Status disable_autostart(const DesktopDirs& dirs, const std::string& identifier);

// Any thread. `text` quoted for an Exec line of a desktop entry.
std::string desktop_exec_quote(const std::string& text);

}  // namespace corvane
