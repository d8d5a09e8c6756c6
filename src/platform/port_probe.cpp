/*
 * Tests TCP ports by really opening a listening socket on them and closing it again. Both entry
 * points let resolve turn the host into a list of addresses, then walk it and stop at the first
 * one where open_listener succeeds. With port 0, bound_port reads back what the kernel assigned
 * while the socket is still open.
 */
#include "platform/port_probe.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {
namespace {

// Frees the getaddrinfo list on every return path, including the returns from inside the loops.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) ::freeaddrinfo(head);
  }
};

bool resolve(const std::string& host, std::uint16_t port, AddressList& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.head) == 0;
}

// Opens a listening socket on `address`; answers the descriptor or -1.
int open_listener(const addrinfo& address) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  // Without this option, a port whose old connections still linger in TIME_WAIT would count as
  // taken.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::uint16_t> bound_port(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  // The port is stored in network byte order: 8080 lies as the bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return std::nullopt;
}

}  // namespace

bool can_listen(const std::string& host, std::uint16_t port) {
  AddressList list;
  if (!resolve(host, port, list)) return false;
  for (addrinfo* at = list.head; at; at = at->ai_next) {
    int fd = open_listener(*at);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::optional<std::uint16_t> system_chosen_port(const std::string& host) {
  AddressList list;
  if (!resolve(host, 0, list)) return std::nullopt;
  for (addrinfo* at = list.head; at; at = at->ai_next) {
    int fd = open_listener(*at);
    if (fd < 0) continue;
    auto port = bound_port(fd);
    ::close(fd);
    return port;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
