#pragma once
// Queue task ids: "qt-{ms}-{n}" for new tasks, "qt-{ms}" for a stored task that lost its id, and the counter
// that numbers them, seeded from the stored ids.

#include <cstdint>
#include <string>
#include <vector>

#include "state/queue_state.hpp"

namespace corvane {

// Any thread, no lock. A new id from the clock and the queue's next task number.
std::string mint_queue_task_id(QueueState& queue);

// Pure. The id a stored task with a blank id takes: "qt-" and the given Unix milliseconds.
std::string restored_queue_task_id(std::uint64_t unix_ms);

// Pure. The next queue task number after the numbers that end the given ids (after their last "-"); 1 when none.
std::uint64_t next_queue_task_number(const std::vector<std::string>& ids);

}  // namespace corvane
