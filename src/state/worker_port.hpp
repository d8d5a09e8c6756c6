#pragma once
// Choosing the port the worker will listen on.

#include <cstdint>
#include <string>

namespace corvane {

inline constexpr std::uint16_t kDefaultWorkerPort = 3838;

// Any thread; blocks on name resolution. `preferred` when a listener can be opened on it for `host`, else a port
// the system picks as free, else `preferred`. Only probes: nothing stays bound. Never fails.
std::uint16_t pick_worker_port(const std::string& host, std::uint16_t preferred);

}  // namespace corvane
