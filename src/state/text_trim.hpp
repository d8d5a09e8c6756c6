#pragma once
// Trimming Unicode white space from both ends of UTF-8 text.

#include <string>
#include <string_view>

namespace corvane {

// Pure. The text without leading and trailing white space (the Unicode White_Space set).
std::string_view trim_text(std::string_view text);

// Pure. True when the text is empty or only white space.
inline bool is_blank_text(std::string_view text) { return trim_text(text).empty(); }

}  // namespace corvane
