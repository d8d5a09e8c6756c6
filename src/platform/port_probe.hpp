#pragma once
// Probing TCP ports for listening, without keeping anything bound.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// Any thread; blocks on name resolution. True when a listening socket could be opened on `port` for one of the
// addresses `host` resolves to; the socket is closed at once.
bool can_listen(const std::string& host, std::uint16_t port);

// Any thread; the port the system hands out for port 0 on `host`'s first address, or none.
std::optional<std::uint16_t> system_chosen_port(const std::string& host);

}  // namespace corvane::platform
