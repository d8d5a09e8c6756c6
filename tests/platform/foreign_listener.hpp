#pragma once
// A listener of another local user, for tests that play an attacker on the same machine: a forked child that
// switches to a second account (made with useradd when missing; the tests run as root), binds an address and port
// and, when asked to serve, answers every request with "{}" and reports whether it carried a given header.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/port_reservation.hpp"

namespace corvane::testing {

inline constexpr const char* kOtherUserName = "corvane-other";

// The uid and gid of the second account, or none when this process cannot switch users.
inline std::optional<std::pair<uid_t, gid_t>> other_user() {
  if (::geteuid() != 0) return std::nullopt;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (const passwd* found = ::getpwnam(kOtherUserName)) return std::make_pair(found->pw_uid, found->pw_gid);
    // Several tests may add it at once; a lost race or a busy lock is tried again.
    (void)std::system("useradd --system --no-create-home --shell /usr/sbin/nologin corvane-other >/dev/null 2>&1");
    if (::getpwnam(kOtherUserName) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// What the listener reports for each connection, one byte each, in the order served.
inline constexpr char kSawHeader = 'T';
inline constexpr char kNoHeader = 'N';
inline constexpr char kSentinel = 'S';
inline constexpr const char* kSentinelPath = "/__foreign_sentinel";

class ForeignListener {
 public:
  // `ip` is numeric (IPv6 sockets are bound IPv6-only). `serve` answers requests; otherwise the socket only listens.
  ForeignListener(const std::string& ip, std::uint16_t port, std::string header = {}, bool serve = false)
      : ip_(ip), port_(port) {
    const auto user = other_user();
    other_user_ = user.has_value();
    int ready[2], seen[2];
    if (::pipe(ready) != 0 || ::pipe(seen) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(seen[0]);
      run_child(user, header, serve, ready[1], seen[1]);
    }
    ::close(ready[1]);
    ::close(seen[1]);
    seen_ = seen[0];
    char status = 0;
    bound_ = ::read(ready[0], &status, 1) == 1 && status == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (seen_ >= 0) ::close(seen_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool bound() const { return bound_; }
  // True when the child runs as the second account rather than as this user.
  bool as_other_user() const { return other_user_; }

  // Sends a request of its own and reads the reports up to its one, so every connection made before is counted.
  // Answers the reports before the sentinel ("" when none came).
  std::string reports_so_far() {
    const int fd = ::socket(family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "<socket>";
    sockaddr_storage address{};
    const socklen_t length = fill_address(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return "<connect>";
    }
    const std::string request = std::string("GET ") + kSentinelPath + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string reports;
    for (char report = 0; ::read(seen_, &report, 1) == 1;) {
      if (report == kSentinel) break;
      reports += report;
    }
    ::close(fd);
    return reports;
  }

 private:
  int family() const { return ip_.find(':') == std::string::npos ? AF_INET : AF_INET6; }

  socklen_t fill_address(sockaddr_storage& storage) const {
    if (family() == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port_);
      ::inet_pton(AF_INET, ip_.c_str(), &v4.sin_addr);
      return sizeof v4;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port_);
    ::inet_pton(AF_INET6, ip_.c_str(), &v6.sin6_addr);
    return sizeof v6;
  }

  [[noreturn]] void run_child(const std::optional<std::pair<uid_t, gid_t>>& user, const std::string& header, bool serve,
                              int ready, int seen) {
    ::signal(SIGPIPE, SIG_IGN);
    // Nothing of the test's own (its listeners above all) stays open in the other user's process.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != ready && fd != seen) ::close(fd);
    }
    char status = 0;
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0)) {
      (void)!::write(ready, &status, 1);
      ::_exit(1);
    }
    const int listener = ::socket(family(), SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family() == AF_INET6) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage address{};
    const socklen_t length = fill_address(address);
    const bool listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                           ::listen(listener, 64) == 0;
    status = listening ? 1 : 0;
    (void)!::write(ready, &status, 1);
    if (!status) ::_exit(1);
    if (!serve) {
      for (;;) ::pause();
    }
    std::string wanted = header;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (;;) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      char report = head.find(kSentinelPath) != std::string::npos                     ? kSentinel
                    : !wanted.empty() && head.find(wanted + ":") != std::string::npos ? kSawHeader
                                                                                      : kNoHeader;
      const char reply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n{}";
      (void)!::write(client, reply, sizeof reply - 1);
      ::close(client);
      (void)!::write(seen, &report, 1);
    }
  }

  std::string ip_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int seen_ = -1;
  bool bound_ = false;
  bool other_user_ = false;
};

}  // namespace corvane::testing
