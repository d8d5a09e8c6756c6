#include "shell/vardict_text.hpp"

#include <cstdint>
#include <limits>

namespace corvane {
namespace {

// A variant's value is aligned to 8 bytes.
constexpr std::size_t kVariantAlignment = 8;

// The size of a container of `body` bytes with `offsets` framing offsets, and the width of each offset: the smallest
// width in which the whole container's size fits.
struct Framed {
  std::size_t total;
  std::size_t width;
};

Framed framed(std::size_t body, std::size_t offsets) {
  for (std::size_t width : {1u, 2u, 4u}) {
    const std::uint64_t limit = (std::uint64_t{1} << (8 * width)) - 1;
    if (body + width * offsets <= limit) return {body + width * offsets, width};
  }
  return {body + 8 * offsets, 8};
}

void append_offset(std::string& buffer, std::size_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) buffer += static_cast<char>((value >> (8 * i)) & 0xff);  // little-endian
}

}  // namespace

std::size_t vardict_head_bytes(std::string_view key) {
  return (key.size() + 1 + kVariantAlignment - 1) / kVariantAlignment * kVariantAlignment;
}

void frame_vardict_string(std::string& buffer, std::string_view key) {
  const std::size_t head = vardict_head_bytes(key);
  // The dictionary entry {sv}: the key and its NUL, padding, then the variant: the string, its NUL, a NUL and the
  // value's type; the key's end as the entry's one framing offset.
  buffer.replace(0, head, head, '\0');
  buffer.replace(0, key.size(), key);
  buffer += '\0';
  buffer += '\0';
  buffer += 's';
  const auto entry = framed(buffer.size(), 1);
  append_offset(buffer, key.size() + 1, entry.width);
  // The array of one entry: the entry, then its end as the array's framing offset.
  const auto array = framed(entry.total, 1);
  append_offset(buffer, entry.total, array.width);
}

}  // namespace corvane
