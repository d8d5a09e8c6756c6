#pragma once
// An input stream over a span of an open file, read with pread; private to src/shell.

#include <gio/gio.h>

#include <cstdint>

#include "base/owned_fd.hpp"

namespace corvane {

// Any thread. A stream of `length` bytes of `file` from `offset`; it owns the descriptor. Asynchronous reads run
// on GIO's worker threads (the stream is not pollable), so a large or slow file never holds the main loop.
GInputStream* span_stream_new(OwnedFd file, std::uint64_t offset, std::uint64_t length);

}  // namespace corvane
