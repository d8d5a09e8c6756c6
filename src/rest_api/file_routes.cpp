#include "rest_api/file_routes.hpp"

#include "base/percent_text.hpp"
#include "base/private_scope.hpp"
#include "media_library/library_listing.hpp"
#include "rest_api/api_key.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/request_base.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/served_file.hpp"
#include "state/private_data_folders.hpp"
#include "state/profile_settings.hpp"
#include "state/state_parts.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileNotFound = "File not found";
constexpr const char* kAccessDenied = "Access denied";

// The answer for a resolved file inside `folders`, or the refusal of `outside_text`. The app's private data answers
// as a missing file, whatever folder it lies in.
HttpResponse serve_confined(SettingsPart& state, const fs::path& resolved, const std::vector<fs::path>& folders,
                            const char* outside_text, bool cache) {
  if (!private_scope_allows(folders, private_data_folders(state), resolved)) {
    return make_error_response_str(404, kFileNotFound);
  }
  auto file = open_served_file(resolved, folders);
  if (!file) {
    if (file.error() == OpenRefusal::outside) return make_error_response_str(403, outside_text);
    return make_error_response_str(404, kFileNotFound);
  }
  return served_file_response(std::move(*file), resolved, cache);
}

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

std::optional<std::vector<std::string>> library_path_components(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;
  std::vector<std::string> components;
  bool first = true;
  while (true) {
    auto separator = path.find_first_of("/\\");
    std::string_view component = path.substr(0, separator);
    if (first && (component == "." || is_drive_prefix(component))) return std::nullopt;
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    if (!component.empty()) first = false;
    if (separator == std::string_view::npos) break;
    path.remove_prefix(separator + 1);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

HttpResponse rest_serve_media(const RestContext& context, const HttpRequest& request) {
  const std::string& name = request.params.at("filename");
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || name.starts_with('.')) {
    return make_error_response_str(400, "Invalid filename");
  }
  const fs::path media = current_output_dir(settings_part(*context.worker)) / "media";
  auto file = resolve_existing(media / name);
  if (!file) return make_error_response_str(404, kFileNotFound);
  auto folder = resolve_existing(media);
  if (!folder) return make_error_response_str(404, "Media dir not found");
  if (!path_within(*file, *folder)) return make_error_response_str(403, kAccessDenied);
  return serve_confined(settings_part(*context.worker), *file, {*folder}, kAccessDenied, true);
}

bool library_token_allows(const RestApiState& api, const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  if (api.library_media_token.empty()) return false;
  for (const auto& [key, value] : form_pairs(request.query)) {
    if (key == "t" && keys_match(value, api.library_media_token)) return true;
  }
  return false;
}

HttpResponse rest_serve_library_file(const RestContext& context, const HttpRequest& request) {
  auto path = request.params.find("path");
  auto components = library_path_components(path == request.params.end() ? std::string_view() : path->second);
  if (!components) return make_error_response_str(400, "Invalid path");
  const fs::path output = current_output_dir(settings_part(*context.worker));
  auto root = resolve_existing(output);
  if (!root) return make_error_response_str(404, "Library root not found");
  fs::path target = output;
  for (const auto& component : *components) target /= fs::path(component);
  auto file = resolve_existing(target);
  if (!file) return make_error_response_str(404, kFileNotFound);
  if (!path_within(*file, *root)) return make_error_response_str(403, kAccessDenied);
  // The window's media token opens only what the Library screen shows: images and videos.
  if (require_api_key(settings_part(*context.worker), request)) {
    auto kind = library_media_kind(*file);
    if (!kind || (*kind != "image" && *kind != "video")) return make_error_response_str(404, kFileNotFound);
  }
  return serve_confined(settings_part(*context.worker), *file, {*root}, kAccessDenied, true);
}

HttpResponse rest_serve_file(const RestContext& context, const HttpRequest& request) {
  std::optional<std::string> path;
  for (auto& [key, value] : form_pairs(request.query)) {
    if (key != "path") continue;
    if (path) return text_response(400, kPlainTextType, "Failed to deserialize query string: duplicate field `path`");
    path = std::move(value);
  }
  if (!path) return text_response(400, kPlainTextType, "Failed to deserialize query string: missing field `path`");
  constexpr const char* kNotAllowed = "Access denied: path not in allowed directories";
  auto file = resolve_existing(std::string_view(*path));
  if (!file) return make_error_response_str(404, kFileNotFound);
  if (!is_path_in_allowed_dirs(*file, settings_part(*context.worker))) return make_error_response_str(403, kNotAllowed);
  return serve_confined(settings_part(*context.worker), *file, resolved_allowed_dirs(settings_part(*context.worker)),
                        kNotAllowed, false);
}

std::vector<RouteRow> file_routes() {
  return {
      {"GET", "/media/:filename", RouteGroup::files, BodyKind::none, rest_serve_media},
      {"GET", "/library/", RouteGroup::library, BodyKind::none, rest_serve_library_file},
      {"GET", "/library/*path", RouteGroup::library, BodyKind::none, rest_serve_library_file},
      {"GET", "/api/v1/files", RouteGroup::management, BodyKind::none, rest_serve_file},
  };
}

}  // namespace corvane
