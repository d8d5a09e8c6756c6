#pragma once
// The wall clock as Unix time, the one reading every subsystem stamps records with.

#include <cstdint>

namespace corvane {

// Any thread. Current Unix time in milliseconds; 0 before 1970.
std::uint64_t now_unix_ms();

// Any thread. Current Unix time in whole seconds; 0 before 1970.
std::uint64_t now_unix_seconds();

}  // namespace corvane
