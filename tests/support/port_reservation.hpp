#pragma once
// A port held for a test on every address without a listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::testing {

// Holds a port on every address of both families without listening on it, so that nothing else (another test's
// listener, a connection given the port as its own) takes it on any address while the test runs; the test's own
// listeners, bound with SO_REUSEADDR and made after it, still bind it. Port 0 lets the system choose a port free on
// every address. Without IPv6, the IPv4 wildcard address holds it.
class PortReservation {
 public:
  explicit PortReservation(std::uint16_t port = 0) {
    sockaddr_in6 both{};
    both.sin6_family = AF_INET6;
    both.sin6_addr = in6addr_any;
    both.sin6_port = htons(port);
    if (reserve(AF_INET6, reinterpret_cast<sockaddr*>(&both), sizeof both)) {
      port_ = ntohs(both.sin6_port);
      return;
    }
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_addr.s_addr = htonl(INADDR_ANY);
    four.sin_port = htons(port);
    if (reserve(AF_INET, reinterpret_cast<sockaddr*>(&four), sizeof four)) port_ = ntohs(four.sin_port);
  }
  ~PortReservation() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  // 0 when the port could not be reserved.
  std::uint16_t port() const { return port_; }

 private:
  // Binds `address` without listening; on success it holds the bound port.
  bool reserve(int family, sockaddr* address, socklen_t length) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    const int zero = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd_, address, length) != 0 || ::getsockname(fd_, address, &length) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
