/*
 * Tries the preferred port first and asks the system for one only when that fails.
 */
#include "state/worker_port.hpp"

#include "platform/port_probe.hpp"

namespace corvane {

std::uint16_t pick_worker_port(const std::string& host, std::uint16_t preferred) {
  if (platform::can_listen(host, preferred)) return preferred;
  return platform::system_chosen_port(host).value_or(preferred);
}

}  // namespace corvane
