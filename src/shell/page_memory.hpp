#pragma once
// How long the page process's script engine keeps the memory it has freed before handing it back to the system.
// Its allocator (libpas) hands back a free page once it has stayed free 0.3 s, and takes it from the system again at
// the next burst of events, some microseconds per page: a third of the page process's time in a burst after a pause.

#include <chrono>
#include <cstddef>

namespace corvane {

// Makes the page process's allocator keep free pages at least `keep` before handing them back. Answers whether the
// setting was lengthened: not where the allocator has no such setting, or not of the known kind, or already as long.
bool keep_freed_script_pages(std::chrono::milliseconds keep);

namespace detail {
// The check and the change on the setting itself, `size` bytes at `setting`: a count of nanoseconds.
bool lengthen_decommit_delay(void* setting, std::size_t size, std::chrono::milliseconds keep);
}  // namespace detail

}  // namespace corvane
