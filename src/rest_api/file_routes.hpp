#pragma once
// The file-serving routes: "/media/:filename", "/library/*path" (key or the window's media token) and
// "/api/v1/files?path=".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest_api/route_table.hpp"

namespace corvane {

// Pure. The components of a library path split on "/" and "\", empty ones and inner "." dropped; none when the
// path has no component, starts at a root or a drive ("C:"), starts with ".", holds ".." or a NUL byte.
std::optional<std::vector<std::string>> library_path_components(std::string_view path);

// Pure. A GET or HEAD whose query has "t" equal to the window's media token: the library lets it in without the key.
bool library_token_allows(const RestApiState& api, const HttpRequest& request);

// GET /media/:filename: a file of the media folder of the output folder.
HttpResponse rest_serve_media(const RestContext& context, const HttpRequest& request);
// GET /library/*path: a file below the output folder; "/library/" itself answers 400 "Invalid path". Through the
// window's media token only images and videos. The app's private data answers 404 on every file route.
HttpResponse rest_serve_library_file(const RestContext& context, const HttpRequest& request);
// GET /api/v1/files?path=: a file in the output folder or a Downloads folder.
HttpResponse rest_serve_file(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
