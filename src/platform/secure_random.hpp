#pragma once
// Bytes from the kernel's cryptographically secure generator.

#include <cstddef>
#include <span>

#include "base/result.hpp"

namespace corvane::platform {

// Any thread; may block until the kernel's pool is initialised. Fills `out` with getrandom(2) bytes.
Status fill_random(std::span<std::byte> out);

}  // namespace corvane::platform
