/*
 * Turns environment variables and decimal texts into checked values, answering nullopt for
 * whatever does not qualify. The port parser is the 64-bit parser followed by a range check, so
 * both accept the same spelling.
 */
#include "state/environment.hpp"

#include <cstdlib>
#include <limits>

#include "types/json/utf8.hpp"

namespace corvane {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!json::valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently: at value
    // 1844674407370955161 a digit 5 still fits, giving 18446744073709551615, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  auto value = parse_u64_text(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace corvane
