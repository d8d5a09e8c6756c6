// Handlers that may wait, on the pool apart from the I/O: a connection freed from a held handler is served at once,
// a client that leaves is seen before the head, a full pool answers 503 while health answers, a throw is logged,
// and a body cut short is answered.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rest_api_fixture_rows.hpp"
#include "rest_fixture.hpp"
#include "support/loopback_socket.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGenerous = std::chrono::seconds(30);

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes read past an answer, kept for the next one on the same connection.
std::map<int, std::string>& read_ahead() {
  static std::map<int, std::string> kept;
  return kept;
}

void close_connection(int fd) {
  read_ahead().erase(fd);
  ::close(fd);
}

// Reads one answer with a Content-Length body from `fd`: its status and body; status 0 when none came within
// `limit` or the connection ended first.
std::pair<int, std::string> read_answer(int fd, std::chrono::seconds limit = kGenerous) {
  const auto end = Clock::now() + limit;
  std::string bytes = std::move(read_ahead()[fd]);
  read_ahead()[fd].clear();
  char buffer[4096];
  for (;;) {
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      if (auto at = bytes.find("Content-Length: "); at != std::string::npos && at < head_end) {
        length = std::stoul(bytes.substr(at + 16));
      }
      if (bytes.size() >= head_end + 4 + length) {
        read_ahead()[fd] = bytes.substr(head_end + 4 + length);
        return {std::atoi(bytes.c_str() + 9), bytes.substr(head_end + 4, length)};
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return {0, ""};
    pollfd one{fd, POLLIN, 0};
    if (::poll(&one, 1, static_cast<int>(left)) <= 0) return {0, ""};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {0, ""};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

int exchange(int fd, std::uint16_t port, const std::string& path) {
  if (!send_all(fd, "GET " + path + " HTTP/1.1\r\n" + host_line(port) + "\r\n")) return 0;
  return read_answer(fd).first;
}

// A route whose calls are held until released one by one: "?n=N" names each.
struct HeldRoute {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, bool> entered;  // name -> released
  bool release_all = false;

  RouteRow row() {
    return {"GET", "/api/v1/held", RouteGroup::management, BodyKind::none,
            [this](const RestContext&, const HttpRequest& request) {
              std::unique_lock<std::mutex> held(mutex);
              entered[request.query] = false;
              changed.notify_all();
              changed.wait(held, [&] { return release_all || entered[request.query]; });
              return text_response(200, kPlainTextType, "released");
            }};
  }
  bool wait_entered(std::size_t count) {
    std::unique_lock<std::mutex> held(mutex);
    return changed.wait_for(held, kGenerous, [&] { return entered.size() >= count; });
  }
  void release(const std::string& name) {
    std::lock_guard<std::mutex> held(mutex);
    entered[name] = true;
    changed.notify_all();
  }
  void release_everyone() {
    std::lock_guard<std::mutex> held(mutex);
    release_all = true;
    changed.notify_all();
  }
};

// With every pool thread held and a call queued, the thread a released call frees takes the queued call; the
// released connection's next request is still served at once, not behind it.
TEST(HandlerPool, AReleasedConnectionIsServedWhileTheQueuedCallHoldsTheFreedThread) {
  RestFixture fixture;
  constexpr int kHeld = 96;
  fixture.api().server_limits.handler_threads = kHeld;
  fixture.api().server_limits.queue_wait = std::chrono::minutes(5);
  HeldRoute route;
  auto rows = table_with_stand_in_routes();
  rows.push_back(route.row());
  fixture.start(rows);
  const std::uint16_t port = fixture.port();
  std::vector<int> connections;
  for (int i = 0; i <= kHeld; ++i) {
    connections.push_back(connect_loopback(port));
    ASSERT_GE(connections.back(), 0);
    ASSERT_TRUE(send_all(connections.back(),
                         "GET /api/v1/held?n=" + std::to_string(i) + " HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    // The last one queues behind the others.
    if (i < kHeld) {
      ASSERT_TRUE(route.wait_entered(static_cast<std::size_t>(i) + 1));
    }
  }
  route.release("n=0");
  EXPECT_EQ(read_answer(connections[0]).first, 200);
  ASSERT_TRUE(route.wait_entered(kHeld + 1));  // the queued call runs on the freed thread
  EXPECT_EQ(exchange(connections[0], port, "/api/v1/health"), 200);
  EXPECT_EQ(exchange(connections[0], port, "/api/v1/no-such-route"), 404);
  route.release_everyone();
  for (std::size_t i = 1; i < connections.size(); ++i) EXPECT_EQ(read_answer(connections[i]).first, 200) << i;
  for (int fd : connections) close_connection(fd);
}

// A full pool: a call waits in the queue for its short while, then 503 with a text; past the queue's bound at
// once; health and refusals are answered all along.
TEST(HandlerPool, PastThePoolAndItsQueueRequestsAnswerBusyWhileHealthAnswers) {
  RestFixture fixture;
  fixture.api().server_limits.handler_threads = 2;
  fixture.api().server_limits.handler_queue = 1;
  fixture.api().server_limits.queue_wait = std::chrono::milliseconds(200);
  HeldRoute route;
  auto rows = table_with_stand_in_routes();
  rows.push_back(route.row());
  fixture.start(rows);
  const std::uint16_t port = fixture.port();
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect_loopback(port));
    ASSERT_TRUE(
        send_all(held.back(), "GET /api/v1/held?n=" + std::to_string(i) + " HTTP/1.1\r\n" + host_line(port) + "\r\n"));
    ASSERT_TRUE(route.wait_entered(static_cast<std::size_t>(i) + 1));
  }
  const int queued = connect_loopback(port);
  const int beyond = connect_loopback(port);
  ASSERT_TRUE(send_all(queued, "GET /api/v1/held?n=q HTTP/1.1\r\n" + host_line(port) + "\r\n"));
  // Health on the I/O side meanwhile, the queued call still waiting.
  const int probe = connect_loopback(port);
  EXPECT_EQ(exchange(probe, port, "/api/v1/health"), 200);
  ASSERT_TRUE(send_all(beyond, "GET /api/v1/held?n=b HTTP/1.1\r\n" + host_line(port) + "\r\n"));
  for (int fd : {beyond, queued}) {
    const auto [status, body] = read_answer(fd);
    EXPECT_EQ(status, 503);
    EXPECT_TRUE(body.starts_with(R"({"error":")")) << body;
  }
  EXPECT_EQ(exchange(probe, port, "/api/v1/health"), 200);
  EXPECT_EQ(exchange(probe, port, "/api/v1/nothing-here"), 404);
  route.release_everyone();
  for (int fd : held) EXPECT_EQ(read_answer(fd).first, 200);
  {
    std::lock_guard<std::mutex> lock(route.mutex);
    EXPECT_EQ(route.entered.count("n=q") + route.entered.count("n=b"), 0u);  // answered busy, never run
  }
  for (int fd : {held[0], held[1], queued, beyond, probe}) close_connection(fd);
}

// A waiting handler sees its client leave before any of the answer is sent, whether the client closes or resets.
TEST(HandlerPool, AHandlerSeesItsClientLeaveBeforeTheHead) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case& c : {Case{"close", false}, Case{"reset", true}}) {
    RestFixture fixture;
    std::promise<void> entered;
    std::promise<bool> saw_gone;
    auto rows = table_with_stand_in_routes();
    rows.push_back({"GET", "/api/v1/waits", RouteGroup::management, BodyKind::none,
                    [&](const RestContext&, const HttpRequest& request) {
                      const bool before = request.client_gone();
                      entered.set_value();
                      const auto end = Clock::now() + kGenerous;
                      while (!request.client_gone() && Clock::now() < end) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      }
                      saw_gone.set_value(!before && request.client_gone());
                      return empty_response(200);
                    }});
    fixture.start(rows);
    const int fd = connect_loopback(fixture.port());
    ASSERT_TRUE(send_all(fd, "GET /api/v1/waits HTTP/1.1\r\n" + host_line(fixture.port()) + "\r\n"));
    entered.get_future().wait();
    if (c.reset) {
      linger drop{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    }
    close_connection(fd);
    EXPECT_TRUE(saw_gone.get_future().get()) << c.name;
  }
}

// A request's bytes sent ahead while its handler waits are kept for the next request, and the client stays.
TEST(HandlerPool, RequestsSentAheadOfAWaitingAnswerAreServedAfterIt) {
  RestFixture fixture;
  HeldRoute route;
  auto rows = table_with_stand_in_routes();
  rows.push_back(route.row());
  fixture.start(rows);
  const std::uint16_t port = fixture.port();
  const int fd = connect_loopback(port);
  std::string requests = "GET /api/v1/held?n=0 HTTP/1.1\r\n" + host_line(port) + "\r\n";
  for (int i = 0; i < 3; ++i) requests += "GET /api/v1/health HTTP/1.1\r\n" + host_line(port) + "\r\n";
  ASSERT_TRUE(send_all(fd, requests));
  ASSERT_TRUE(route.wait_entered(1));
  route.release("n=0");
  EXPECT_EQ(read_answer(fd), (std::pair<int, std::string>{200, "released"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_answer(fd).first, 200) << i;
  close_connection(fd);
}

// A handler that throws answers 500, and its cause reaches the log.
TEST(HandlerPool, AThrowingHandlerIsLoggedWithItsCauseAndAnswers500) {
  RestFixture fixture;
  auto rows = table_with_stand_in_routes();
  rows.push_back({"GET", "/api/v1/throws", RouteGroup::management, BodyKind::none,
                  [](const RestContext&, const HttpRequest&) -> HttpResponse {
                    throw std::runtime_error("the store went away");
                  }});
  fixture.start(rows);
  ::testing::internal::CaptureStderr();
  const int status = fixture.send("GET", "/api/v1/throws").status;
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 500);
  EXPECT_NE(log.find("GET /api/v1/throws"), std::string::npos) << log;
  EXPECT_NE(log.find("the store went away"), std::string::npos) << log;
  EXPECT_EQ(fixture.send("GET", "/api/v1/health").status, 200);
}

// A body that stops short of its length, then the client's half-close: 400 with the reading failure.
TEST(HandlerPool, ABodyCutShortByAHalfCloseIsAnswered400) {
  RestFixture fixture;
  bool ran = false;
  auto rows = table_with_stand_in_routes();
  rows.push_back({"POST", "/api/v1/takes-body", RouteGroup::management, BodyKind::raw,
                  [&](const RestContext&, const HttpRequest&) {
                    ran = true;
                    return empty_response(200);
                  }});
  fixture.start(rows);
  const int fd = connect_loopback(fixture.port());
  ASSERT_TRUE(send_all(fd, "POST /api/v1/takes-body HTTP/1.1\r\n" + host_line(fixture.port()) +
                               "Content-Length: 100\r\n\r\nonly twenty bytes...."));
  ::shutdown(fd, SHUT_WR);
  const auto [status, body] = read_answer(fd);
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(body.starts_with("Failed to buffer the request body: ")) << body;
  EXPECT_FALSE(ran);
  close_connection(fd);
}

}  // namespace
}  // namespace corvane::testing
