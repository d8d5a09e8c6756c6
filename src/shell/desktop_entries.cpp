/*
 * Writes and reads the freedesktop files that make the program a URL handler and start it at
 * login. Registering schemes prefers an installed entry that already starts this program;
 * otherwise it writes a handler entry of its own, and then points the user's mimeapps.list at
 * whichever was chosen. Autostart is a single entry in the config folder whose presence is the
 * switch. The functions take their folders through DesktopDirs, which desktop_dirs_from_env fills
 * from the environment.
 */
#include "shell/desktop_entries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "base/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/xdg_paths.hpp"

namespace corvane {
namespace {

Status make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Folders that already exist are no error, so callers can run this before each write.
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  return {};
}

// `extra` continues the Exec line: it may begin with arguments such as " %u", or with a newline to
// start the next key.
std::string entry_text(const std::string& product_name, const std::filesystem::path& exe, const std::string& extra) {
  std::ostringstream out;
  out << "[Desktop Entry]\nType=Application\nName=" << product_name << "\nExec=" << desktop_exec_quote(exe.string())
      << extra;
  return out.str();
}

// The folders of a colon-separated list; `fallback` when the list is unset or holds none.
std::vector<std::filesystem::path> folder_list(const std::optional<std::string>& list, const char* fallback) {
  std::vector<std::filesystem::path> out;
  std::istringstream in(list.value_or(""));
  for (std::string item; std::getline(in, item, ':');) {
    // Empty and relative items are dropped, so a lookup cannot depend on the current folder.
    if (std::filesystem::path(item).is_absolute()) out.emplace_back(item);
  }
  // The second call has no fallback, which ends the recursion even if the default list yields
  // nothing.
  if (out.empty() && fallback) return folder_list(fallback, nullptr);
  return out;
}

// The value of `key` in the [Desktop Entry] group of an entry's text.
std::optional<std::string> entry_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '[') {
      // Any other group header ends the search area, so an Exec line of an additional action group
      // is not taken for the entry's own.
      in_group = line == "[Desktop Entry]";
    } else if (in_group && line.starts_with(key + "=")) {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The program an Exec line starts: its first word, unquoted, found in `exec_dirs` when it names no folder.
std::optional<std::filesystem::path> exec_program(const std::string& exec,
                                                  const std::vector<std::filesystem::path>& exec_dirs) {
  std::string word;
  // For "/opt/My App/run" in quotes followed by %u, the word is /opt/My App/run: the closing quote
  // ends it, and a backslash makes the next character literal.
  if (exec.starts_with('"')) {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word.push_back(exec[i]);
    }
  } else {
    word = exec.substr(0, exec.find(' '));
  }
  if (word.empty()) return std::nullopt;
  // A word with a slash is a path already and is returned unchecked; only a bare name is searched
  // for, in PATH order.
  if (word.find('/') != std::string::npos) return std::filesystem::path(word);
  for (const auto& dir : exec_dirs) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / word, ec)) return dir / word;
  }
  return std::nullopt;
}

// Whether the installed entry `desktop_name` (the first in the data folders) lists every scheme and starts `exe`.
bool installed_entry_handles(const DesktopDirs& dirs, const std::string& desktop_name, const std::filesystem::path& exe,
                             const std::vector<std::string>& schemes) {
  std::error_code ec;
  for (const auto& dir : dirs.data_dirs) {
    // The user's own data folder may also appear in the list; an entry there is not an installed
    // one, so it is passed over.
    if (std::filesystem::equivalent(dir, dirs.data_home, ec)) continue;
    auto text = read_file(dir / "applications" / desktop_name);
    if (!text) continue;
    // The added semicolons let each scheme be searched as a whole item: the last one matches
    // without its own trailing ";", and "foo" does not match "foobar".
    const std::string mime = ";" + entry_value(*text, "MimeType").value_or("") + ";";
    for (const auto& scheme : schemes) {
      if (mime.find(";x-scheme-handler/" + scheme + ";") == std::string::npos) return false;
    }
    auto program = exec_program(entry_value(*text, "Exec").value_or(""), dirs.exec_dirs);
    // equivalent() compares the files rather than the spelling, so an Exec that reaches `exe`
    // through a symbolic link counts as the same program.
    return program && std::filesystem::equivalent(*program, exe, ec);
  }
  return false;
}

// "%u" is where the launcher puts the URL, and NoDisplay keeps this entry out of the menus.
// remove_earlier_handler_entry compares against this same layout, so change the two together.
std::string handler_entry_text(const std::string& product_name, const std::filesystem::path& exe,
                               const std::string& mime_types) {
  return entry_text(product_name, exe, " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n");
}

// Removes the user entry `path` when it is one this program wrote under the identifier's name, whatever program it
// named: it would hide the installed entry of that name. Any other file of that name is the user's and stays.
void remove_earlier_handler_entry(const std::filesystem::path& path, const std::string& product_name,
                                  const std::string& mime_types) {
  auto text = read_file(path);
  if (!text) return;
  const std::string head = "[Desktop Entry]\nType=Application\nName=" + product_name + "\nExec=";
  const std::string tail = "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
  // The head holds 3 newlines and the tail 4, given a one-line product name. A total of exactly 7
  // means that only the rest of the Exec line lies between them, so an entry with lines added
  // there is kept.
  if (text->starts_with(head) && text->ends_with(tail) &&
      std::count(text->begin(), text->end(), '\n') ==
          std::count(head.begin(), head.end(), '\n') + std::count(tail.begin(), tail.end(), '\n')) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace

DesktopDirs desktop_dirs_from_env() {
  // The values must follow the field order of DesktopDirs. PATH has no fallback, so without it
  // bare program names are not found.
  return {platform::xdg_or_root(platform::xdg_data_home(), ".local/share"),
          platform::xdg_or_root(platform::xdg_config_home(), ".config"),
          folder_list(platform::environment_value("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"),
          folder_list(platform::environment_value("PATH"), nullptr)};
}

// The name differs from the installed entry's, because a user entry of the same name would hide
// that one.
std::string url_handler_entry_name(const std::string& identifier) { return identifier + ".url-handler.desktop"; }

std::string desktop_exec_quote(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    // The cast matters: isalnum is undefined for negative values, which bytes of UTF-8 text can
    // have where char is signed.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_')) plain = false;
  }
  if (plain) return text;
  std::string out = "\"";
  for (char c : text) {
    // For example, /opt/My $x 5% becomes "/opt/My \$x 5%%". The percent sign is doubled because a
    // single one starts a field code in Exec.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Keeps a value on one line, since a raw newline would end the key. Working in one pass means the
// added backslashes are not escaped again.
std::string desktop_string_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Status register_url_schemes(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                            const std::filesystem::path& exe, const std::vector<std::string>& schemes) {
  // Schemes a and b give "x-scheme-handler/a;x-scheme-handler/b;", the same form the MimeType key
  // takes.
  std::string mime_types;
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  auto apps = dirs.data_home / "applications";
  remove_earlier_handler_entry(apps / (identifier + ".desktop"), product_name, mime_types);
  std::string desktop_name = identifier + ".desktop";
  // If the installed entry serves, no entry file is written and only the defaults list below
  // changes.
  if (!installed_entry_handles(dirs, desktop_name, exe, schemes)) {
    desktop_name = url_handler_entry_name(identifier);
    if (auto made = make_dirs(apps); !made) return made;
    if (auto written = write_file_atomic(apps / desktop_name, handler_entry_text(product_name, exe, mime_types), 0644);
        !written) {
      return written;
    }
  }

  if (auto made = make_dirs(dirs.config_home); !made) return made;
  auto list_path = dirs.config_home / "mimeapps.list";
  std::string old;
  if (std::filesystem::exists(list_path)) {
    auto read = read_file(list_path);
    // Going on with an empty `old` would overwrite the user's other associations, so an unreadable
    // list ends the call.
    if (!read) return fail(read.error());
    old = std::move(*read);
  }
  // Keep every line but our schemes' defaults; put ours under [Default Applications].
  std::istringstream in(old);
  std::string line, section, out;
  bool wrote_ours = false;
  auto ours = [&] {
    std::string block;
    for (const auto& scheme : schemes) block += fmt::format("x-scheme-handler/{}={}\n", scheme, desktop_name);
    return block;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      section = line;
      out += line + "\n";
      // The flag keeps a second group of the same name from getting the block again, while old
      // lines for our schemes are still dropped there.
      if (section == "[Default Applications]" && !wrote_ours) {
        out += ours();
        wrote_ours = true;
      }
      continue;
    }
    bool replaced = false;
    // Only this group is filtered; a line for the same scheme under another heading stays. The "="
    // in the prefix keeps a default for "foobar" when "foo" is registered.
    if (section == "[Default Applications]") {
      for (const auto& scheme : schemes) replaced = replaced || line.starts_with("x-scheme-handler/" + scheme + "=");
    }
    if (!replaced) out += line + "\n";
  }
  // Reached when the list is new or had no such group, so the heading is added along with the
  // lines.
  if (!wrote_ours)
    out += (out.empty() || out.back() == '\n' ? "" : "\n") + std::string("[Default Applications]\n") + ours();
  return write_file_atomic(list_path, out, 0644);
}

Result<bool> autostart_enabled(const DesktopDirs& dirs, const std::string& identifier) {
  auto path = dirs.config_home / "autostart" / (identifier + ".desktop");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // A missing file sets no error here, so `ec` marks a real failure, such as a folder that may
    // not be searched.
    if (ec) return fail(ec.message());
    return false;
  }
  auto text = read_file(path);
  if (!text) return fail(text.error());
  // The newline in the search text ties the match to the start of a line; an entry marked hidden
  // counts as switched off.
  return text->find("\nHidden=true") == std::string::npos;
}

// The path is written in two forms: Exec is a command line and takes quoting, while TryExec is a
// plain string and takes only the backslash escapes. An existing entry is replaced, so a moved
// program gets its new path.
Status enable_autostart(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                        const std::filesystem::path& exe) {
  auto dir = dirs.config_home / "autostart";
  if (auto made = make_dirs(dir); !made) return made;
  // TryExec: once the program is removed, the session skips the entry instead of starting a missing program.
  return write_file_atomic(dir / (identifier + ".desktop"),
                           entry_text(product_name, exe,
                                      "\nTryExec=" + desktop_string_escape(exe.string()) +
                                          "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"),
                           0644);
}

Status disable_autostart(const DesktopDirs& dirs, const std::string& identifier) {
  std::error_code ec;
  // Removing a file that is not there sets no error, so switching autostart off twice succeeds.
  std::filesystem::remove(dirs.config_home / "autostart" / (identifier + ".desktop"), ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace corvane
