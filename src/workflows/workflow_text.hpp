#pragma once
// Small text rules shared by the workflow operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profiles/profile_ops.hpp"  // now_unix_ms

namespace corvane {

// Pure. Absent stays absent; otherwise the text without Unicode white space at both ends, absent when empty.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// Pure. The text without Unicode white space at both ends.
std::string trimmed(std::string_view text);

// Pure. The text with ASCII letters lower-cased.
std::string ascii_lower(std::string_view text);

// Pure. The number of an optional "+" followed by one or more ASCII digits that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace corvane
