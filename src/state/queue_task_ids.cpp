/*
 * Formats queue task ids from the clock and an atomic counter, and parses stored ids back into the
 * number where counting continues.
 */
#include "state/queue_task_ids.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/text.hpp"

namespace corvane {

std::string mint_queue_task_id(QueueState& queue) {
  const std::uint64_t n = queue.queue_task_counter.fetch_add(1);
  return "qt-" + std::to_string(now_unix_ms()) + "-" + std::to_string(n);
}

std::string restored_queue_task_id(std::uint64_t unix_ms) { return "qt-" + std::to_string(unix_ms); }

std::uint64_t next_queue_task_number(const std::vector<std::string>& ids) {
  std::optional<std::uint64_t> largest;
  for (const auto& id : ids) {
    // An id "qt-1700-5" ends in 5, so counting continues at 6. The short form "qt-1700" ends in
    // its milliseconds, so it alone gives 1701.
    auto dash = id.rfind('-');
    auto tail = dash == std::string::npos ? std::string_view(id) : std::string_view(id).substr(dash + 1);
    auto number = parse_u64_text(tail);
    // The largest value has no successor; counting from it would wrap to 0.
    if (!number || *number == std::numeric_limits<std::uint64_t>::max()) continue;
    largest = std::max(largest.value_or(0), *number);
  }
  return largest ? *largest + 1 : 1;
}

}  // namespace corvane
