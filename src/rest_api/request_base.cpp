#include "rest_api/request_base.hpp"

#include <algorithm>
#include <system_error>

#include "base/confined_path.hpp"
#include "platform/environment.hpp"
#include "state/profile_settings.hpp"

namespace corvane {
namespace {

std::string_view trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string request_base_url(const HttpHeaders& headers, const std::string& fallback) {
  auto host_header = headers.find("host");
  if (host_header == headers.end() || !is_header_text(host_header->second)) return fallback;
  std::string_view host = trim_space(host_header->second);
  if (host.empty()) return fallback;
  std::string scheme = "http";
  if (auto proto = headers.find("x-forwarded-proto"); proto != headers.end() && is_header_text(proto->second)) {
    std::string_view first = proto->second;
    first = trim_space(first.substr(0, first.find(',')));
    if (!first.empty()) scheme = first;
  }
  return scheme + "://" + std::string(host);
}

bool is_path_in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
    auto resolved = resolved_path(folder);
    return resolved && path_inside(*resolved, path);
  });
}

std::vector<std::filesystem::path> allowed_dirs(SettingsPart& state) {
  std::vector<std::filesystem::path> folders{current_output_dir(state)};
  for (const char* variable : {"USERPROFILE", "HOME"}) {
    if (auto value = platform::environment_value(variable))
      folders.push_back(std::filesystem::path(*value) / "Downloads");
  }
  return folders;
}

bool is_path_in_allowed_dirs(const std::filesystem::path& path, SettingsPart& state) {
  return is_path_in_folders(path, allowed_dirs(state));
}

}  // namespace corvane
