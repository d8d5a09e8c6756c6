/*
 * Trims by decoding one code point at a time, from the front and then from the back, until one
 * that is not white space stops each scan. The result is a view into the caller's text.
 */
#include "state/text_trim.hpp"

namespace corvane {
namespace {

bool is_white(unsigned code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F ||
         code == 0x3000;
}

// Decodes the code point starting at `i` (text is assumed well-formed); answers its length.
std::size_t decode(std::string_view s, std::size_t i, unsigned& code) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + length > s.size()) length = 1;
  // The mask keeps the lead byte's payload: E3 80 80 has length 3, so 0xE3 & 0x0F is 3, then 0xC0,
  // then 0x3000, which is white.
  code = length == 1 ? c : c & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return length;
}

}  // namespace

std::string_view trim_text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    unsigned code;
    auto length = decode(text, start, code);
    if (!is_white(code)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    unsigned code;
    decode(text, begin, code);
    if (!is_white(code)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace corvane
