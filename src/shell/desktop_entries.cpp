#include "shell/desktop_entries.hpp"

#include <fmt/format.h>

#include <sstream>

#include "base/atomic_file.hpp"
#include "platform/xdg_paths.hpp"

namespace corvane {
namespace {

Status make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  return {};
}

std::string entry_text(const std::string& product_name, const std::filesystem::path& exe, const std::string& extra) {
  std::ostringstream out;
  out << "[Desktop Entry]\nType=Application\nName=" << product_name << "\nExec=" << desktop_exec_quote(exe.string())
      << extra;
  return out.str();
}

}  // namespace

DesktopDirs desktop_dirs_from_env() {
  return {platform::xdg_or_root(platform::xdg_data_home(), ".local/share"),
          platform::xdg_or_root(platform::xdg_config_home(), ".config")};
}

std::string desktop_exec_quote(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_')) plain = false;
  }
  if (plain) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Status register_url_schemes(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                            const std::filesystem::path& exe, const std::vector<std::string>& schemes) {
  std::string mime_types;
  for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  auto apps = dirs.data_home / "applications";
  if (auto made = make_dirs(apps); !made) return made;
  std::string desktop_name = identifier + ".desktop";
  std::string text =
      entry_text(product_name, exe, " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n");
  if (auto written = write_file_atomic(apps / desktop_name, text, 0644); !written) return written;

  if (auto made = make_dirs(dirs.config_home); !made) return made;
  auto list_path = dirs.config_home / "mimeapps.list";
  std::string old;
  if (std::filesystem::exists(list_path)) {
    auto read = read_file(list_path);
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
      if (section == "[Default Applications]" && !wrote_ours) {
        out += ours();
        wrote_ours = true;
      }
      continue;
    }
    bool replaced = false;
    if (section == "[Default Applications]") {
      for (const auto& scheme : schemes) replaced = replaced || line.starts_with("x-scheme-handler/" + scheme + "=");
    }
    if (!replaced) out += line + "\n";
  }
  if (!wrote_ours)
    out += (out.empty() || out.back() == '\n' ? "" : "\n") + std::string("[Default Applications]\n") + ours();
  return write_file_atomic(list_path, out, 0644);
}

Result<bool> autostart_enabled(const DesktopDirs& dirs, const std::string& identifier) {
  auto path = dirs.config_home / "autostart" / (identifier + ".desktop");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(ec.message());
    return false;
  }
  auto text = read_file(path);
  if (!text) return fail(text.error());
  return text->find("\nHidden=true") == std::string::npos;
}

Status enable_autostart(const DesktopDirs& dirs, const std::string& identifier, const std::string& product_name,
                        const std::filesystem::path& exe) {
  auto dir = dirs.config_home / "autostart";
  if (auto made = make_dirs(dir); !made) return made;
  return write_file_atomic(dir / (identifier + ".desktop"),
                           entry_text(product_name, exe, "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"), 0644);
}

Status disable_autostart(const DesktopDirs& dirs, const std::string& identifier) {
  std::error_code ec;
  std::filesystem::remove(dirs.config_home / "autostart" / (identifier + ".desktop"), ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace corvane
