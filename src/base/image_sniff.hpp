#pragma once
// The image type of a file's first bytes.

#include <optional>
#include <string_view>

namespace corvane {

// Pure. "jpg", "png", "gif" or "webp" from the first 12 bytes, or none (fewer than 12 bytes never match).
std::optional<std::string_view> sniff_image_extension(std::string_view bytes);

}  // namespace corvane
