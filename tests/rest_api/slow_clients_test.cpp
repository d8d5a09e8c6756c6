// Clients that hold connections without finishing a request: a head or body sent a byte at a time, connections
// that send nothing, and many connections from one address. The health route keeps answering, and each request
// meets its deadline.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rest_fixture.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Room for both ends of many connections in this one process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A connection to 127.0.0.1:`port` from the loopback address `from`, or -1.
int connect_from(const char* from, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Whether the server has closed `fd` (reads what it answered first), waiting at most `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < end) {
    pollfd one{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (::poll(&one, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// GET /api/v1/health on a fresh connection: the status (0 when none came within 3 s) and how long it took.
std::pair<int, Clock::duration> timed_health(std::uint16_t port) {
  const auto start = Clock::now();
  int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return {0, Clock::now() - start};
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_text(fd,
            "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const int status = answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
  return {status, Clock::now() - start};
}

// Connections that each send a request head a byte at a time, from a thread of their own, until stopped.
class Drippers {
 public:
  Drippers(std::uint16_t port, int count, std::chrono::milliseconds every) {
    for (int i = 0; i < count; ++i) fds_.push_back(connect_from("127.0.0.1", port));
    thread_ = std::thread([this, every, port] {
      const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nX-Slow: " + std::string(4096, 'a');
      for (std::size_t at = 0; at < head.size() && !stop_.load(); ++at) {
        for (int fd : fds_) {
          if (fd >= 0) ::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~Drippers() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SlowClients, HealthAnswersWhileSlowAndIdleConnectionsAreHeld) {
  raise_descriptor_limit();
  RestFixture fixture;
  fixture.start();
  // More slow connections than the server has threads, and as many that send nothing at all.
  Drippers slow(fixture.port(), 100, std::chrono::milliseconds(200));
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_from("127.0.0.1", fixture.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // every slow connection has sent bytes
  for (int round = 0; round < 20; ++round) {
    auto [status, took] = timed_health(fixture.port());
    ASSERT_EQ(status, 200) << "round " << round;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "round " << round;
  }
  for (int fd : slow.fds()) EXPECT_GE(fd, 0);
  for (int fd : idle) {
    EXPECT_GE(fd, 0);
    ::close(fd);
  }
}

TEST(SlowClients, ARequestMustArriveWithinItsDeadline) {
  RestFixture fixture;
  fixture.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(fixture.port()) + "\r\n";
  // A head that never ends, a byte every 200 ms: each byte comes well within any per-read timeout.
  Drippers head(fixture.port(), 1, std::chrono::milliseconds(200));
  // A body too large for the gate to hold, sent slowly by its thread's reader.
  int body = connect_from("127.0.0.1", fixture.port());
  ASSERT_TRUE(send_text(body, "POST /api/v1/flows HTTP/1.1\r\n" + host +
                                  "X-API-Key: x\r\n"
                                  "Content-Type: application/json\r\nContent-Length: 200000\r\n\r\n{"));
  std::atomic<bool> stop{false};
  std::thread body_dripper([&] {
    while (!stop.load() && ::send(body, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // A connection that sends nothing is closed once it has been idle for a while.
  int idle = connect_from("127.0.0.1", fixture.port());
  const auto start = Clock::now();
  EXPECT_TRUE(closed_within(idle, std::chrono::seconds(8)));
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(closed_within(head.fds()[0], std::chrono::seconds(8)));
  EXPECT_TRUE(closed_within(body, std::chrono::seconds(3)));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(14));
  stop.store(true);
  body_dripper.join();
  ::close(body);
  ::close(idle);
  EXPECT_EQ(timed_health(fixture.port()).first, 200);
}

TEST(SlowClients, OneAddressIsBoundedAndItsLongestWaitingConnectionMakesRoom) {
  raise_descriptor_limit();
  RestFixture fixture;
  fixture.start();
  constexpr int kBound = 512;
  std::vector<int> held;
  for (int i = 0; i < kBound; ++i) {
    held.push_back(connect_from("127.0.0.2", fixture.port()));
    ASSERT_GE(held.back(), 0);
  }
  // Another address is not counted against this one.
  int other = connect_from("127.0.0.3", fixture.port());
  ASSERT_GE(other, 0);
  // One more from the full address: the first one it opened is closed, the new one is served.
  int extra = connect_from("127.0.0.2", fixture.port());
  ASSERT_GE(extra, 0);
  ASSERT_TRUE(send_text(extra, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fixture.port()) +
                                   "\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(closed_within(held.front(), std::chrono::seconds(2)));
  for (std::size_t i = 1; i < held.size(); i += 97) EXPECT_FALSE(closed_within(held[i], std::chrono::milliseconds(1)));
  EXPECT_FALSE(closed_within(other, std::chrono::milliseconds(1)));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(extra, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  for (int fd : held) ::close(fd);
  ::close(other);
  ::close(extra);
}

// More readers than one address may hold, each pipelining the description document and reading none of it: the
// slowest readers make room, so health from the same address keeps answering, and the address stays bounded.
TEST(SlowClients, SlowReadersBeyondTheAddressBoundGiveWayToHealthFromTheSameAddress) {
  raise_descriptor_limit();
  RestFixture fixture;
  fixture.start();
  constexpr int kReaders = 600;
  std::string requests;
  for (int i = 0; i < 20; ++i) {
    requests += "GET /api/openapi.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fixture.port()) + "\r\n\r\n";
  }
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fixture.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_text(fd, requests);
    readers.push_back(fd);
  }
  // A reader counts as slow once it has been reading its answer for a while: until then the address is full.
  const auto end = Clock::now() + std::chrono::seconds(60);
  int first = 0;
  while (first != 200 && Clock::now() < end) first = timed_health(fixture.port()).first;
  ASSERT_EQ(first, 200);
  for (int round = 0; round < 20; ++round) EXPECT_EQ(timed_health(fixture.port()).first, 200) << "round " << round;
  int closed = 0;
  for (int fd : readers) {
    pollfd one{fd, POLLRDHUP, 0};  // the server's end is gone, whatever of its answer is still unread
    closed += ::poll(&one, 1, 0) > 0 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? 1 : 0;
  }
  EXPECT_GE(closed, kReaders - 512);
  for (int fd : readers) ::close(fd);
}

}  // namespace
}  // namespace corvane::testing
