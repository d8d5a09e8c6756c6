/*
 * Turns random bytes into token text, and ends the process instead of returning when the random
 * source fails.
 */
#include "state/token.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/secure_random.hpp"

namespace corvane {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_url_safe(const std::array<std::byte, kTokenBytes>& bytes) {
  std::string out;
  // Rounds up: 32 bytes give (128 + 2) / 3 = 43 characters, 40 from ten groups of three and 3 from
  // the two bytes left.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    // The two bytes fill the top 16 bits of the 24-bit group, so the third character holds their
    // last 4 bits and two zero bits. No '=' follows.
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

}  // namespace

std::string generate_token() {
  std::array<std::byte, kTokenBytes> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) {
    // A token made without the secure generator would be guessable; there is no safe way on.
    std::fprintf(stderr, "secure random source failed: %s\n", filled.error().c_str());
    std::abort();
  }
  return encode_url_safe(bytes);
}

}  // namespace corvane
