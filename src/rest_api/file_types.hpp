#pragma once
// Content types of served files by extension (the image type of uploaded bytes: base/image_sniff.hpp).

#include <optional>
#include <string_view>

namespace corvane {

// Pure. The MIME type for the extension of the path's file name (ASCII case ignored); never empty,
// "application/octet-stream" for anything the table lacks.
std::string_view mime_type_for_extension(std::string_view path);

}  // namespace corvane
