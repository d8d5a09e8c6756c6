#pragma once
// Plain text helpers shared by every subsystem: UTF-8 checks, trimming, ASCII case, line ends, decimal numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Pure. True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Pure. `bytes` with each maximal ill-formed UTF-8 subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Pure. The text without leading and trailing white space (the Unicode White_Space set); bytes that are not
// UTF-8 white space are kept as they are.
std::string_view trim_text(std::string_view text);

// Pure. True when the text is empty or only white space.
inline bool is_blank_text(std::string_view text) { return trim_text(text).empty(); }

// Pure. trim_text as an owned string.
inline std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

// Pure. Absent stays absent; otherwise the trimmed text, absent when empty.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// Pure. The text with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Pure. True when the texts are equal ignoring the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Pure. Each CR LF pair becomes LF; a lone CR stays.
std::string crlf_to_lf(std::string_view text);

// Pure. An unsigned 64-bit decimal with one optional leading "+"; none when empty, not digits or too large.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// Pure. A decimal port: digits with one optional leading "+", at most 65535, nothing else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace corvane
