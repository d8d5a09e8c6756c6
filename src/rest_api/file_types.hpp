#pragma once
// Content types of served files by extension, and the image type of uploaded bytes.

#include <optional>
#include <string_view>

namespace corvane {

// Pure. The MIME type for the extension of the path's file name (ASCII case ignored); never empty,
// "application/octet-stream" for anything the table lacks.
std::string_view mime_type_for_extension(std::string_view path);

// Pure. "jpg", "png", "gif" or "webp" from the first 12 bytes, or none (fewer than 12 bytes never match).
std::optional<std::string_view> sniff_image_extension(std::string_view bytes);

}  // namespace corvane
