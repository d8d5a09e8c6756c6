#pragma once
// The local HTTP API's default address: the worker is told the port, the API listens there unless told otherwise.

#include <cstdint>

namespace corvane {

inline constexpr const char* kDefaultApiHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultApiPort = 3890;

}  // namespace corvane
