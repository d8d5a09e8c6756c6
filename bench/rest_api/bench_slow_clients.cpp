// GET /api/v1/health over keep-alive from 8 client threads while 500 other connections are held open: half send
// their request head a byte a second, half send nothing; each one the server closes is opened again at once. Then
// while 300 connections pipeline requests for the description document and read the answers a byte at a time.
// The p99 against the same load with nothing held, in the same run.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bench/rest_api/health_load.hpp"
#include "flows/standin_worker_state.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"

namespace {

using corvane::bench::HealthFigures;
using Clock = std::chrono::steady_clock;

// Measures how quickly the health route answers while other connections tie the server up, with
// server and clients in one process. main starts the server, takes a warm-up and a baseline, then
// builds one holder of awkward connections, runs the health load beside it and destroys it before
// building the next. Each holder drives its sockets from one background thread started in its
// constructor and joined in its destructor; main reads only atomic counters meanwhile. The figures
// are judged against a fixed p99 target and printed.
constexpr int kThreads = 8;
constexpr int kSlow = 250;
constexpr int kIdle = 250;
constexpr auto kHeldSpan = std::chrono::seconds(14);  // past the request deadline, so reopened ones count too
constexpr int kBaselineRequests = 2000;
constexpr double kTargetP99Ms = 100;
constexpr int kSlowReaders = 300;
constexpr int kPipelined = 100;

// Holds `slow` connections that send a head a byte a second and `idle` ones that send nothing, reopening each one
// the server closes, until stopped. Counts the reopenings.
class HeldConnections {
 public:
  HeldConnections(std::uint16_t port, int slow, int idle) : port_(port) {
    // The first `slow` entries are the slow senders and the rest stay silent: with 250 and 250,
    // indexes 0 to 249 send and 250 to 499 do not. All are in place before the thread starts,
    // because from then on only that thread touches held_, without a lock.
    for (int i = 0; i < slow + idle; ++i) held_.push_back({corvane::bench::connect_loopback(port_), i < slow, 0});
    thread_ = std::thread([this] { run(); });
  }
  ~HeldConnections() {
    // The join must come before the closes, or run() could still poll a closed descriptor or open
    // a new one in its place.
    stop_.store(true);
    thread_.join();
    for (auto& one : held_) {
      if (one.fd >= 0) ::close(one.fd);
    }
  }
  int reopened() const { return reopened_.load(); }
  int open_now() const { return open_.load(); }

 private:
  struct Held {
    int fd;
    bool slow;
    // Bytes of the head sent on the current connection; back to 0 on reopening, so a new
    // connection starts again at the request line.
    std::size_t sent;
  };

  void run() {
    // The padding header makes the head over 4,100 bytes long, more than an hour at a byte a
    // second, so no slow connection completes a request during the run.
    const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nX-Slow: " + std::string(4096, 'a') + "\r\n\r\n";
    auto next_byte = Clock::now();
    while (!stop_.load()) {
      std::vector<pollfd> watched;
      // Rebuilt on each pass because reopening changes descriptors; watched[i] must match
      // held_[i]. poll skips a negative descriptor, so a failed connect needs no special case
      // here.
      for (auto& one : held_) watched.push_back({one.fd, POLLIN, 0});
      ::poll(watched.data(), watched.size(), 50);
      const bool byte_due = Clock::now() >= next_byte;
      // Steps from the planned time rather than from now, so a late pass does not stretch the
      // one-second pace.
      if (byte_due) next_byte += std::chrono::seconds(1);
      int open = 0;
      for (std::size_t i = 0; i < held_.size(); ++i) {
        auto& one = held_[i];
        // A connect that failed earlier counts as closed, which makes the next pass try again.
        bool closed = one.fd < 0;
        if (!closed && (watched[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buffer[4096];
          // Whatever the server sends is read and dropped; only the end of the stream or a real
          // error marks the connection closed. EAGAIN means there was nothing to read after all.
          ssize_t n = ::recv(one.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN);
        }
        if (!closed && one.slow && byte_due && one.sent < head.size()) {
          // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
          // otherwise SIGPIPE would end the whole benchmark.
          closed = ::send(one.fd, &head[one.sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1;
          ++one.sent;
        }
        if (closed) {
          if (one.fd >= 0) ::close(one.fd);
          one.fd = corvane::bench::connect_loopback(port_);
          one.sent = 0;
          reopened_.fetch_add(1);
        }
        if (one.fd >= 0) ++open;
      }
      open_.store(open);
    }
  }

  std::uint16_t port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

// Holds `count` connections that each pipeline `requests` requests for the description document and read the
// answers a byte at a time (a byte from each every 10 ms), reopening each one the server closes, until stopped.
class SlowReaders {
 public:
  SlowReaders(std::uint16_t port, int count, int requests) : port_(port) {
    for (int i = 0; i < requests; ++i) {
      // Built before the first open_one(), which sends this whole string. With a five-digit port a
      // request is 57 bytes, so 100 of them make 5,700.
      requests_ += "GET /api/openapi.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
    for (int i = 0; i < count; ++i) fds_.push_back(open_one());
    thread_ = std::thread([this] { run(); });
  }
  ~SlowReaders() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int reopened() const { return reopened_.load(); }

 private:
  int open_one() {
    // The small receive buffer keeps the kernel from soaking up the answers on the client's
    // behalf, so unread data backs up towards the server.
    int fd = corvane::bench::connect_loopback(port_, 4096);
    if (fd >= 0 &&
        ::send(fd, requests_.data(), requests_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests_.size())) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

  void run() {
    while (!stop_.load()) {
      for (int& fd : fds_) {
        char byte;
        // At most 100 passes a second means a connection takes no more than about 1,400 bytes in
        // 14 s. A missing descriptor yields 0, the same as end of stream, and so leads to a new
        // attempt.
        const ssize_t n = fd < 0 ? 0 : ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          if (fd >= 0) ::close(fd);
          fd = open_one();
          reopened_.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::uint16_t port_;
  std::string requests_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// The health load for kHeldSpan.
HealthFigures held_load(std::uint16_t port) {
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    std::this_thread::sleep_for(kHeldSpan);
    stop.store(true);
  });
  // The request count is set out of reach, so the timer's flag is what ends the load. `stop` lives
  // on this stack, hence the join before returning.
  HealthFigures figures = corvane::bench::health_load(port, kThreads, std::numeric_limits<int>::max(), &stop);
  timer.join();
  return figures;
}

void print_line(const char* name, const HealthFigures& figures) {
  std::printf("  %-30s %8.0f requests/s  p99 %8.3f ms  max %8.3f ms  first (connect) max %8.3f ms  failures %d\n", name,
              figures.per_second, figures.p99_ms, figures.max_ms, figures.first_max_ms, figures.failures);
}

}  // namespace

int main() {
  using namespace corvane;
  // Both ends of every held connection live in this process.
  rlimit limit{};
  // 500 held connections need about 1,000 descriptors here, close to the common soft limit of
  // 1,024 before the load and the server's own files are added.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_SOURCE_TREE, 0);
  // Constructed after the setenv above, whose last argument of 0 keeps a value already in the
  // environment.
  flows::testing::StandinWorkerState standin;
  auto worker = standin.shared();
  auto port = platform::system_chosen_port("127.0.0.1").value_or(0);
  auto api = make_rest_api_state("127.0.0.1", std::to_string(port));
  start_rest_api(worker, api);
  if (!bench::wait_for_health(port)) {
    std::fprintf(stderr, "slow-client bench: the server did not come up\n");
    return 1;
  }
  bench::health_load(port, kThreads, kBaselineRequests);  // warm
  HealthFigures baseline = bench::health_load(port, kThreads, kBaselineRequests);

  HealthFigures held_figures;
  int reopened = 0;
  int open_at_end = 0;
  {
    // The inner scope closes these connections before the slow readers start, so the two loads
    // never overlap; the counters are copied out first.
    HeldConnections held(port, kSlow, kIdle);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    held_figures = held_load(port);
    reopened = held.reopened();
    open_at_end = held.open_now();
  }

  std::printf(
      "GET /api/v1/health, %d threads over keep-alive, %d connections sending a byte a second and %d sending "
      "nothing held for %lld s\n",
      kThreads, kSlow, kIdle, static_cast<long long>(kHeldSpan.count()));
  print_line("app server, nothing held", baseline);
  print_line("app server, 500 held", held_figures);
  std::printf("  held connections open at the end %d, reopened after the server closed them %d\n", open_at_end,
              reopened);
  // With no requests health_load leaves p99_ms at 0, which would pass the target, hence the check
  // on the count. Failures include each client's first, connecting request. A miss shows in the
  // printed line and does not change the exit status.
  const bool held_ok = held_figures.p99_ms < kTargetP99Ms && held_figures.failures == 0 && held_figures.requests > 0;
  std::printf("  p99 %.3f ms with %d connections held (target under %.0f ms) %s\n", held_figures.p99_ms, kSlow + kIdle,
              kTargetP99Ms, held_ok ? "ok" : "MISSED");

  HealthFigures reader_figures;
  int readers_reopened = 0;
  {
    SlowReaders readers(port, kSlowReaders, kPipelined);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reader_figures = held_load(port);
    readers_reopened = readers.reopened();
  }
  std::printf(
      "GET /api/v1/health, %d threads over keep-alive, %d connections each pipelining %d requests for "
      "/api/openapi.json and reading a byte at a time, held for %lld s\n",
      kThreads, kSlowReaders, kPipelined, static_cast<long long>(kHeldSpan.count()));
  print_line("app server, 300 slow readers", reader_figures);
  std::printf("  slow readers reopened after the server closed them %d\n", readers_reopened);
  const bool readers_ok =
      reader_figures.p99_ms < kTargetP99Ms && reader_figures.failures == 0 && reader_figures.requests > 0;
  std::printf("  p99 %.3f ms with %d slow readers held (target under %.0f ms) %s\n", reader_figures.p99_ms,
              kSlowReaders, kTargetP99Ms, readers_ok ? "ok" : "MISSED");
  drain_rest_server(*api, std::chrono::seconds(30));
  return 0;
}
