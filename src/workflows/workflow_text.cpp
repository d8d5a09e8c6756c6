/*
 * Stateless text helpers: both trimming functions go through trim_text, while lower-casing and
 * number parsing work byte by byte.
 */
#include "workflows/workflow_text.hpp"

#include "state/text_trim.hpp"

namespace corvane {

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto kept = trim_text(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // Only one sign is dropped, so "++5" stops at the second plus and "+" alone ends up empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap: after 1844674407370955161, a final 5 still
    // fits and a final 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace corvane
