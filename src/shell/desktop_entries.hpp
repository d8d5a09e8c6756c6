#pragma once
// The program's entries in the desktop: the URL-scheme handler and the start-at-login entry (XDG files).

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// Where the desktop looks for the program's entries.
struct DesktopDirs {
  std::filesystem::path data_home;               // $XDG_DATA_HOME, default ~/.local/share
  std::filesystem::path config_home;             // $XDG_CONFIG_HOME, default ~/.config
  std::vector<std::filesystem::path> data_dirs;  // $XDG_DATA_DIRS, default /usr/local/share:/usr/share
  std::vector<std::filesystem::path> exec_dirs;  // $PATH: where an entry's bare program name is found
};

// Any thread. The folders from the environment.
DesktopDirs desktop_dirs_from_env();

// Any thread. The file name of the user entry that registers the URL schemes of a copy with no installed entry:
// a name of its own, so it never hides the installed `<identifier>.desktop`.
std::string url_handler_entry_name(const std::string& identifier);

// Any thread; blocks on disk I/O. Makes the program the default handler of `schemes` in
// `<config_home>/mimeapps.list` (other lines of that file are kept). When the first
// `<data_dir>/applications/<identifier>.desktop` lists the schemes and starts `exe`, that installed entry is the
// handler; otherwise `<data_home>/applications/<url_handler_entry_name>` is written, naming `exe` with the link
// argument. A user entry named `<identifier>.desktop` that an earlier version wrote is removed. Answers the system
// error's text.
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

// Any thread. `text` as a desktop entry's string value (TryExec, for instance): backslash and control escapes.
std::string desktop_string_escape(const std::string& text);

}  // namespace corvane
