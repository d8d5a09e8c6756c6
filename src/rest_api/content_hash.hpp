#pragma once
// The 64-bit content hash that names uploaded files.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Pure. SipHash with `c` compression and `d` finalisation rounds, keyed by k0 and k1 (little-endian words).
std::uint64_t siphash(std::string_view message, std::uint64_t k0, std::uint64_t k1, int c, int d);

// Pure. SipHash-1-3 with zero keys over le64(n), the bytes, le64(n), where n is the byte count.
std::uint64_t upload_content_hash(std::string_view bytes);

// Pure. The stored name: the hash as 16 lower-case hex digits, ".", the extension.
std::string upload_file_name(std::string_view bytes, std::string_view extension);

}  // namespace corvane
