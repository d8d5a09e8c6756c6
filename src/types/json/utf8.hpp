#pragma once
// UTF-8 checks and encoding used by the reader.

#include <string>
#include <string_view>

namespace corvane::json {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, unsigned code);

}  // namespace corvane::json
