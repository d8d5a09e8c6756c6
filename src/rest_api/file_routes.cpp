/*
 * Serves files from disk by name, by library path or by full path. Each handler first checks the
 * text of the request, then opens an allowed root folder and finally opens the file beneath that
 * root's descriptor, so that the opening step itself decides whether the file lies inside. A
 * refusal for leaving the root becomes 403, and other refusals become 404. The roots are worked
 * out from the settings at each request, so a changed output folder applies at once.
 */
#include "rest_api/file_routes.hpp"

#include <fcntl.h>

#include <algorithm>

#include "base/confined_path.hpp"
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

// The root opened with the private folders of the current settings.
std::optional<ServedRoot> served_root(SettingsPart& state, const fs::path& root) {
  return open_served_root(root, resolved_private_folders(private_data_folders(state)));
}

// The answer for `relative` opened beneath `dir_fd` of `root`, or the refusal of `outside_text`. The app's
// private data answers as a missing file, whatever folder it lies in.
HttpResponse serve_beneath(const ServedRoot& root, int dir_fd, std::string_view relative, const char* outside_text,
                           bool cache) {
  auto file = open_served_file(root, dir_fd, relative);
  if (!file) {
    // Only a path that leads outside gets 403. Every other refusal reads as a missing file, so the
    // answer doesn't tell why the file wasn't opened.
    if (file.error() == OpenRefusal::outside) return make_error_response_str(403, outside_text);
    return make_error_response_str(404, kFileNotFound);
  }
  return served_file_response(std::move(file->body), file->real.filename().native(), cache);
}

// Looks at the first two characters only, so "C:" and "c:notes" both count, while "1:" doesn't.
bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

std::optional<std::vector<std::string>> library_path_components(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;
  std::vector<std::string> components;
  // Stays true for the first component only, since a leading separator was refused above. So "./a"
  // and "C:/a" give none, but "a/./b" gives a, b and "a/C:" keeps "C:" as an ordinary name.
  bool first = true;
  while (true) {
    auto separator = path.find_first_of("/\\");
    std::string_view component = path.substr(0, separator);
    if (first && (component == "." || is_drive_prefix(component))) return std::nullopt;
    // A ".." is refused outright and not folded away, so "a/../b" gives none even though it would
    // stay inside.
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    if (!component.empty()) first = false;
    if (separator == std::string_view::npos) break;
    // May leave an empty rest: for "a/" the next round finds an empty component and no separator,
    // drops it and ends with just "a".
    path.remove_prefix(separator + 1);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

HttpResponse rest_serve_media(const RestContext& context, const HttpRequest& request) {
  const std::string& name = request.params.at("filename");
  // The explicit length 3 makes the NUL part of the set; without it the literal would end there
  // and a NUL in the name would pass. The dot test refuses ".." as well as hidden files.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || name.starts_with('.')) {
    return make_error_response_str(400, "Invalid filename");
  }
  // The media folder is opened beneath the output folder and the file beneath the media folder, so no link
  // between them leads out of either.
  auto& state = settings_part(*context.worker);
  auto root = served_root(state, current_output_dir(state));
  if (!root) return make_error_response_str(404, kFileNotFound);
  auto media = open_beneath(root->fd.get(), "media", O_PATH | O_DIRECTORY);
  if (!media) {
    if (media.error().outside) return make_error_response_str(403, kAccessDenied);
    return make_error_response_str(404, kFileNotFound);
  }
  return serve_beneath(*root, media->get(), name, kAccessDenied, true);
}

bool library_token_allows(const RestApiState& api, const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  // With no token set nobody gets in this way, so an empty "?t=" can't count as equal to it.
  if (api.library_media_token.empty()) return false;
  for (const auto& [key, value] : form_pairs(request.query)) {
    // Any matching "t" is enough: with "?t=wrong&t=right" the second one lets the request in.
    if (key == "t" && keys_match(value, api.library_media_token)) return true;
  }
  return false;
}

HttpResponse rest_serve_library_file(const RestContext& context, const HttpRequest& request) {
  auto path = request.params.find("path");
  // The "/library/" row has no path parameter, so a missing one is read as empty, which
  // library_path_components turns into none and so into 400.
  auto components = library_path_components(path == request.params.end() ? std::string_view() : path->second);
  if (!components) return make_error_response_str(400, "Invalid path");
  auto& state = settings_part(*context.worker);
  auto root = served_root(state, current_output_dir(state));
  if (!root) return make_error_response_str(404, "Library root not found");
  // Joins the checked components again with "/", so "a\b" and "a//b" both open "a/b".
  std::string relative;
  for (const auto& component : *components) {
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  auto file = open_served_file(*root, root->fd.get(), relative);
  if (!file) {
    if (file.error() == OpenRefusal::outside) return make_error_response_str(403, kAccessDenied);
    return make_error_response_str(404, kFileNotFound);
  }
  // The window's media token opens only what the Library screen shows: images and videos.
  if (require_api_key(state, request)) {
    auto kind = library_media_kind(file->real);
    if (!kind || (*kind != "image" && *kind != "video")) return make_error_response_str(404, kFileNotFound);
  }
  return served_file_response(std::move(file->body), file->real.filename().native(), true);
}

HttpResponse rest_serve_file(const RestContext& context, const HttpRequest& request) {
  std::optional<std::string> path;
  for (auto& [key, value] : form_pairs(request.query)) {
    if (key != "path") continue;
    // A repeated "path" is refused rather than letting one win. This answer and the one for a
    // missing field are plain text, unlike the JSON errors below.
    if (path) return text_response(400, kPlainTextType, "Failed to deserialize query string: duplicate field `path`");
    path = std::move(value);
  }
  if (!path) return text_response(400, kPlainTextType, "Failed to deserialize query string: missing field `path`");
  constexpr const char* kNotAllowed = "Access denied: path not in allowed directories";
  // "?path=" is present but empty, so it gets 404 here, while a query without the field gets 400
  // above.
  if (path->empty() || path->find('\0') != std::string::npos) return make_error_response_str(404, kFileNotFound);
  auto& state = settings_part(*context.worker);
  const fs::path asked(*path);
  // Each folder is opened on first use and kept for the second loop. root_of returns pointers into
  // this vector, so it must not grow once the loops have begun.
  std::vector<std::pair<fs::path, std::optional<ServedRoot>>> roots;
  for (auto& folder : allowed_dirs(state)) roots.emplace_back(std::move(folder), std::nullopt);
  auto root_of = [&](std::size_t index) -> const ServedRoot* {
    auto& [folder, root] = roots[index];
    if (!root) root = served_root(state, folder);
    return root ? &*root : nullptr;
  };
  // A plain absolute path below an allowed folder (as given or resolved) is opened beneath it at once.
  const bool plain = asked.is_absolute() && std::none_of(asked.begin(), asked.end(), [](const fs::path& part) {
                       return part == "." || part == "..";
                     });
  for (std::size_t index = 0; plain && index < roots.size(); ++index) {
    const auto* root = root_of(index);
    if (!root) continue;
    // A folder may itself be reached through a link. If "/home/u/Downloads" leads to "/data/dl",
    // then "/home/u/Downloads/a.png" matches the first base and "/data/dl/a.png" the second, and
    // both open "a.png" beneath the same root.
    for (const fs::path* base : {static_cast<const fs::path*>(&roots[index].first), &root->real}) {
      if (!path_strictly_inside(*base, asked)) continue;
      auto file = open_served_file(*root, root->fd.get(), asked.lexically_relative(*base).native());
      if (file) return served_file_response(std::move(file->body), file->real.filename().native(), false);
      // Only an outside refusal goes on to the next base or folder and at last to the resolving
      // step, since the link may lead into another allowed folder. Any other refusal is final.
      if (file.error() != OpenRefusal::outside) return make_error_response_str(404, kFileNotFound);
    }
  }
  // Any other path (relative, not normal, or through a link that leaves the folder it is written in) is resolved
  // first and opened beneath the folder that holds what it resolves to.
  auto resolved = resolved_path(asked);
  // A path that can't be resolved gets 404; one that resolves but lies in no opened folder gets
  // the 403 at the end.
  if (!resolved) return make_error_response_str(404, kFileNotFound);
  for (std::size_t index = 0; index < roots.size(); ++index) {
    const auto* root = root_of(index);
    if (!root || !path_inside(root->real, *resolved)) continue;
    // The first folder that holds the resolved path gives the answer, even if that is a refusal;
    // later folders aren't tried.
    return serve_beneath(*root, root->fd.get(), resolved->lexically_relative(root->real).native(), kNotAllowed, false);
  }
  return make_error_response_str(403, kNotAllowed);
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
