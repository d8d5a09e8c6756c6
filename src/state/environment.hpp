#pragma once
// Reading the environment the way the start-up expects it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Any thread. The variable's value when it is set and valid UTF-8, unchanged (no trimming).
std::optional<std::string> environment_text(const char* name);

// Pure. A decimal port: digits with one optional leading "+", at most 65535, nothing else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Pure. An unsigned 64-bit decimal with one optional leading "+"; none when empty, not digits or too large.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace corvane
