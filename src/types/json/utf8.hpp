#pragma once
// UTF-8 encoding used by the reader; the well-formedness check is is_valid_utf8 in base/text.hpp.

#include <string>
#include <string_view>

namespace corvane::json {

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, unsigned code);

}  // namespace corvane::json
