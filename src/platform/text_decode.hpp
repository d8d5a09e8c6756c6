#pragma once
// Reply bodies as UTF-8 text, decoded in the charset their content type names.

#include <string>
#include <string_view>

namespace corvane::platform {

// Pure (iconv for charsets other than UTF-8). `bytes` decoded in the charset of `content_type` ("text/html;
// charset=ISO-8859-1"), UTF-8 when it names none or one iconv does not know; bytes that do not decode become
// U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace corvane::platform
