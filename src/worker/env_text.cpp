/*
 * Reads environment variables as text and tells well-formed UTF-8 from ill-formed. Validation and
 * lossy conversion walk the bytes with the same sequence check; the first stops at an error, while
 * the second puts in U+FFFD and goes on.
 */
#include "worker/env_text.hpp"

#include <cstdint>
#include <cstdlib>

namespace corvane {
namespace {

// Length of the well-formed sequence starting at `at`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  // char may be signed, so the bytes are compared as unsigned values; otherwise those from 0x80 up
  // could be negative.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  // These bounds apply to the second byte only. Narrowing them rejects overlong forms after E0 and
  // F0, surrogates after ED, and values above U+10FFFF after F4.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a cut-off
  // sequence.
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Length of the maximal ill-formed prefix at `at` that becomes one U+FFFD: the lead byte and the continuation
// bytes that still fitted before the sequence broke off.
std::size_t bad_prefix(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  // Stays 0 for a byte that cannot lead a sequence, so the loop below does not run and that byte
  // is replaced alone.
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // Starting at 1 guarantees that lossy_utf8 moves forward. E2 82 41 takes two bytes and leaves
  // the 41 as "A"; ED A0 80 takes one, and the two others are then replaced one by one.
  std::size_t taken = 1;
  while (taken < length && at + taken < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[at + taken]);
    const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
    ++taken;
  }
  return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto length = sequence_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto length = sequence_length(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += bad_prefix(bytes, at);
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an ill-formed one both answer none; one that is set but empty answers an
  // empty string.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
  // The path keeps the variable's bytes with no UTF-8 check, unlike env_text.
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  return std::nullopt;
}

}  // namespace corvane
