/*
 * Computes the hash that names uploads. upload_file_name formats the result of
 * upload_content_hash, which wraps the bytes in their length and runs siphash with fixed keys and
 * rounds. The same bytes and extension therefore give the same name, and changing a step would
 * give new uploads other names than before.
 */
#include "rest_api/content_hash.hpp"

#include <fmt/format.h>

namespace corvane {
namespace {

// b must lie in 1 to 63, since shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t le64(const unsigned char* p) {
  std::uint64_t word = 0;
  // Starts from the highest byte, so 01 02 followed by six zeros gives 0x0201 whatever the host's
  // byte order; p needs eight readable bytes.
  for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  return word;
}

std::string le64_bytes(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

std::uint64_t siphash(std::string_view message, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t size = message.size();
  const std::size_t whole = size - size % 8;
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t at = 0; at < whole; at += 8) compress(le64(data + at));
  // This last word is compressed even when no bytes are left over. For 10 bytes, whole is 8, the
  // two left fill the low 16 bits and the 10 goes in the top byte.
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
  compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t upload_content_hash(std::string_view bytes) {
  const std::string length = le64_bytes(bytes.size());
  std::string message;
  message.reserve(bytes.size() + 16);
  message.append(length).append(bytes).append(length);
  return siphash(message, 0, 0, 1, 3);
}

std::string upload_file_name(std::string_view bytes, std::string_view extension) {
  return fmt::format("{:016x}.{}", upload_content_hash(bytes), extension);
}

}  // namespace corvane
