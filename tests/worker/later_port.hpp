#pragma once
// A port for a test's worker, which binds it only once started (a stand-in asked to start slowly binds it a second or
// more later). It lies below the range the system hands out to connections and to binds of port 0: another test's
// client connecting meanwhile would otherwise take a port of that range as its own, and the worker's bind then fails.

#include <cstdint>
#include <fstream>
#include <random>

#include "platform/port_probe.hpp"

namespace corvane::testing {

inline std::uint16_t port_for_a_later_listener() {
  constexpr int kLowest = 20000;
  int system_low = 32768;  // the lower end of Linux's default ephemeral range
  if (int read = 0; std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> read) system_low = read;
  const int highest = system_low > kLowest + 1000 ? system_low - 1 : 65535;
  std::random_device seed;
  std::uniform_int_distribution<int> pick(kLowest, highest);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(seed));
    if (platform::can_listen("127.0.0.1", port)) return port;
  }
  return platform::system_chosen_port("127.0.0.1").value_or(0);
}

}  // namespace corvane::testing
