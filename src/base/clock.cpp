/*
 * Reads the system clock as a count since the epoch, cut to whole units.
 */
#include "base/clock.hpp"

#include <chrono>

namespace corvane {
namespace {

template <class Unit>
std::uint64_t since_epoch() {
  const auto count = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Cast to unsigned, a negative count would become a huge time.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t now_unix_ms() { return since_epoch<std::chrono::milliseconds>(); }

std::uint64_t now_unix_seconds() { return since_epoch<std::chrono::seconds>(); }

}  // namespace corvane
